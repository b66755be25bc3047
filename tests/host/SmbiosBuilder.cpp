/*
 * Lays out firmware tables byte by byte for tests and runs outside tools on them. SmbiosTable
 * joins structures together, the two entry-point makers point at a table by address and fill in
 * checksums, and DmidecodeDumpBin puts both into a file that stands for physical memory and
 * returns what dmidecode dumps from it. RunOnFile gives a command one buffer as a file. Multi-byte
 * SMBIOS fields are copied in the host's byte order, so a little-endian host is assumed; the
 * device tree is written big-endian.
 */
#include "tests/host/SmbiosBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

// UINT8 arithmetic wraps, so this is the sum modulo 256. Storing 0 minus it brings the whole to
// zero: a sum of 0xF0 gives a checksum of 0x10.
UINT8 Sum(const UINT8 *Bytes, size_t Length) {
  UINT8 Total = 0;
  for (size_t Index = 0; Index < Length; Index++) Total += Bytes[Index];
  return Total;
}

void PutBigEndian(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value) {
  for (int Index = 0; Index < 4; Index++) Bytes[Offset + Index] = (UINT8)(Value >> (24 - 8 * Index));
}

// Where dmidecode looks for an entry point in memory it scans.
constexpr off64_t SCANNED_SEGMENT = 0xF0000;

// What Command printed, or "exit N: ..." when it failed.
std::string RunCommand(const std::string &Command) {
  std::string Output;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) return "cannot run " + Command;
  char Buffer[4096];
  size_t Read;
  while ((Read = fread(Buffer, 1, sizeof(Buffer), Pipe)) != 0) Output.append(Buffer, Read);
  int Status = pclose(Pipe);
  return Status == 0 ? Output : "exit " + std::to_string(Status) + ": " + Output;
}

}  // namespace

std::vector<UINT8> SmbiosTable(const std::vector<SmbiosStructure> &Structures) {
  std::vector<UINT8> Bytes;
  UINT16 Handle = 0;
  for (const SmbiosStructure &Structure : Structures) {
    // The length byte covers the 4-byte header and Formatted but no strings, so Formatted can hold
    // at most 251 bytes. Handles count up from 0 and go in low byte first.
    Bytes.insert(Bytes.end(), {Structure.Type, (UINT8)(4 + Structure.Formatted.size()),
                               (UINT8)Handle, (UINT8)(Handle >> 8)});
    Handle++;
    Bytes.insert(Bytes.end(), Structure.Formatted.begin(), Structure.Formatted.end());
    for (const std::string &String : Structure.Strings) {
      Bytes.insert(Bytes.end(), String.begin(), String.end());
      Bytes.push_back(0);
    }
    // A structure without strings still ends in two zeros: this one and the next. With strings,
    // the last one's own zero is the first of the two. EndOfTable thus takes 6 bytes.
    if (Structure.Strings.empty()) Bytes.push_back(0);
    Bytes.push_back(0);
  }
  return Bytes;
}

SmbiosStructure EndOfTable() { return {127, {}, {}}; }

SmbiosStructure BiosInformation(const std::vector<std::string> &Strings) {
  std::vector<UINT8> Formatted(0x14, 0);
  Formatted[0] = 1;  // vendor
  Formatted[1] = 2;  // version
  Formatted[3] = 0xE8;  // the starting segment
  Formatted[4] = 3;  // release date
  return {0, Formatted, Strings};
}

SmbiosStructure SystemInformation(const std::vector<std::string> &Strings, const UINT8 (&Uuid)[16]) {
  std::vector<UINT8> Formatted = {1, 2, 3, 4};  // manufacturer, product, version, serial
  Formatted.insert(Formatted.end(), Uuid, Uuid + 16);
  Formatted.insert(Formatted.end(), {6, 0, 0});  // wake-up type, SKU, family
  return {1, Formatted, Strings};
}

ExactBlock BlockOf(const std::vector<UINT8> &Content, BlockPlace Place) {
  ExactBlock Block(Content.size(), Place);
  // An empty vector's data() may be null, which memcpy must not get even for 0 bytes.
  if (!Content.empty()) std::memcpy(Block.Data(), Content.data(), Content.size());
  return Block;
}

ExactBlock MakeSmbiosEntryPoint(UINT32 TableAddress, UINT16 TableLength, UINT8 Major, UINT8 Minor,
                                UINT8 Length, BlockPlace Place) {
  // At least 31 bytes, so that the fixed fields fit whatever Length is; the resize below cuts a
  // shorter entry point.
  std::vector<UINT8> Bytes(std::max<size_t>(Length, 31), 0x5A);
  std::fill(Bytes.begin(), Bytes.begin() + 31, 0);
  std::memcpy(Bytes.data(), "_SM_", 4);
  Bytes[5] = Length;
  Bytes[6] = Major;
  Bytes[7] = Minor;
  Bytes[8] = 0x10;  // the largest structure
  std::memcpy(Bytes.data() + 0x10, "_DMI_", 5);
  std::memcpy(Bytes.data() + 0x16, &TableLength, 2);
  std::memcpy(Bytes.data() + 0x18, &TableAddress, 4);
  Bytes[0x1C] = 9;  // the number of structures
  Bytes[0x1E] = (UINT8)(Major << 4 | Minor);
  Bytes.resize(Length);
  // Must come before byte 4, whose sum takes in this one. Both bytes are still 0 when summed. For
  // 31 bytes this covers 0x10 to 0x1E. Length has to be at least 0x16 for this byte to exist.
  Bytes[0x15] = (UINT8)(0 - Sum(Bytes.data() + 0x10, std::min<size_t>(Length, 0x1F) - 0x10));
  Bytes[4] = (UINT8)(0 - Sum(Bytes.data(), Length));
  return BlockOf(Bytes, Place);
}

ExactBlock MakeSmbios3EntryPoint(UINT64 TableAddress, UINT32 MaximumSize, UINT8 Major, UINT8 Minor,
                                 UINT8 Length, BlockPlace Place) {
  std::vector<UINT8> Bytes(std::max<size_t>(Length, 24), 0x5A);
  std::fill(Bytes.begin(), Bytes.begin() + 24, 0);
  std::memcpy(Bytes.data(), "_SM3_", 5);
  Bytes[6] = Length;
  Bytes[7] = Major;
  Bytes[8] = Minor;
  Bytes[10] = 1;  // the entry point's revision
  std::memcpy(Bytes.data() + 0x0C, &MaximumSize, 4);
  std::memcpy(Bytes.data() + 0x10, &TableAddress, 8);
  Bytes.resize(Length);
  Bytes[5] = (UINT8)(0 - Sum(Bytes.data(), Length));
  return BlockOf(Bytes, Place);
}

std::vector<UINT8> DmidecodeDumpBin(const ExactBlock &EntryPoint, const UINT8 *Table, size_t Length) {
  if (access("/sys/firmware/efi/systab", F_OK) == 0) {
    ADD_FAILURE() << "on a host booted with EFI dmidecode reads the host's own entry point, not"
                     " one in a memory image";
    return {};
  }
  const UINT8 *Entry = EntryPoint.Data();
  bool Is64 = std::memcmp(Entry, "_SM3_", 5) == 0;
  UINT64 Address = 0, Stated = 0;
  std::memcpy(&Address, Entry + (Is64 ? 0x10 : 0x18), Is64 ? 8 : 4);
  std::memcpy(&Stated, Entry + (Is64 ? 0x0C : 0x16), Is64 ? 4 : 2);
  // The image reaches to the end of the larger of the stated and the real size. The table has to
  // start at 0x100000 or above, clear of the 64 KiB segment the entry point is written into.
  if (Address + std::max<UINT64>(Stated, Length) > 0x100000000ULL || Address < SCANNED_SEGMENT + 0x10000) {
    ADD_FAILURE() << "a table at 0x" << std::hex << Address << " is out of the image's reach";
    return {};
  }
  char Folder[] = "/tmp/smbios-test-XXXXXX";
  if (mkdtemp(Folder) == nullptr) {
    ADD_FAILURE() << "no temporary folder";
    return {};
  }
  std::string Image = std::string(Folder) + "/memory", Dump = std::string(Folder) + "/dump";
  // A sparse file as long as the memory dmidecode reads.
  int Memory = open64(Image.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  // The first step that fails skips the rest. pwrite64 must report the full count, and what is not
  // written stays a hole that reads as zeros.
  bool Written =
      Memory >= 0 && ftruncate64(Memory, (off64_t)(Address + std::max<UINT64>(Stated, Length))) == 0 &&
      pwrite64(Memory, Entry, EntryPoint.Size(), SCANNED_SEGMENT) == (ssize_t)EntryPoint.Size() &&
      pwrite64(Memory, Table, Length, (off64_t)Address) == (ssize_t)Length;
  if (Memory >= 0) close(Memory);
  std::vector<UINT8> File;
  if (Written) {
    std::string Output = RunCommand("dmidecode --no-sysfs --dev-mem " + Image + " --dump-bin " + Dump);
    std::ifstream In(Dump, std::ios::binary);
    // Without a dump file the stream never opens and File stays empty, which is reported with
    // dmidecode's output. The failure does not return, so the clean-up below still runs.
    File.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    if (File.empty()) ADD_FAILURE() << "dmidecode --dump-bin wrote nothing:\n" << Output;
  } else {
    ADD_FAILURE() << "cannot write a memory image in " << Folder;
  }
  std::remove(Image.c_str());
  std::remove(Dump.c_str());
  rmdir(Folder);
  return File;
}

std::vector<UINT8> EmptyDeviceTree() {
  std::vector<UINT8> Tree(72, 0);
  // 40 bytes of header, 16 of reservation map and 16 of structure block make 72, so the strings
  // block starts at the end and is empty.
  const UINT32 Header[] = {0xD00DFEED, 72, 56, 72, 40, 17, 16, 0, 0, 16};
  for (size_t Index = 0; Index < 10; Index++) PutBigEndian(Tree, 4 * Index, Header[Index]);
  // The reservation map's end (16 zeros at 40), then the root node: its
  // start, its empty name, its end, and the end of the structure block.
  PutBigEndian(Tree, 56, 1);
  PutBigEndian(Tree, 64, 2);
  PutBigEndian(Tree, 68, 9);
  return Tree;
}

std::string RunOnFile(const std::vector<UINT8> &Content, const std::string &Command) {
  char Folder[] = "/tmp/smbios-test-XXXXXX";
  if (mkdtemp(Folder) == nullptr) return "no temporary folder";
  std::string Path = std::string(Folder) + "/file";
  {
    // The inner scope closes the stream, and so flushes it, before the command opens the file.
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char *>(Content.data()), (std::streamsize)Content.size());
  }
  std::string Output = RunCommand(Command + " " + Path);
  std::remove(Path.c_str());
  rmdir(Folder);
  return Output;
}
