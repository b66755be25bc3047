/*
 * Builds the inputs and the expected results for the capture tests: tables with correct checksums,
 * the text of a dump, the lines printed for tables and firmware state, and a fixture that runs the
 * capture. Expected text is worked out here from the table bytes and the fake firmware's current
 * memory map, so tests need not spell out addresses or counts. The state helpers start from
 * firmware that offers nothing but a memory map, and a test swaps in the lines its own setup
 * changes. The fixture's SetUp connects the volume, after which a test calls Publish, then Run,
 * and looks at the files.
 */
#include <gtest/gtest.h>

#include "tests/host/CaptureSupport.h"

#include <cstdio>

#include "firmware/files/SimpleFileSystem.h"
#include "tests/host/TestSupport.h"

namespace {

// Two digits, the blank and the terminator fill the four characters exactly.
std::string Hex2(UINT8 Byte) {
  char Text[4];
  snprintf(Text, sizeof(Text), "%02X ", Byte);
  return Text;
}

// A line names its file, or, with no Name, ends after what it carries besides.
std::u16string Ending(const char *Name) { return Name != nullptr ? Text(": %s\r\n", Name) : u"\r\n"; }

}  // namespace

// Writes a header line, one row per 16 bytes and a blank line; a Length of 0 gives just the header
// and the blank line.
std::string Dump(const char *Signature, UINT64 Address, const UINT8 *Bytes, size_t Length) {
  char Line[64];
  snprintf(Line, sizeof(Line), "%4.4s @ 0x%016llX\n", Signature, (unsigned long long)Address);
  std::string Text = Line;
  for (size_t Offset = 0; Offset < Length; Offset += 16) {
    snprintf(Line, sizeof(Line), "%8.4X: ", (unsigned)Offset);
    Text += Line;
    for (size_t Index = 0; Index < 16; Index++) {
      // Three blanks stand in for a missing byte, so the ASCII column of a short last row begins
      // where it does in a full one.
      Text += Offset + Index < Length ? Hex2(Bytes[Offset + Index]) : "   ";
    }
    Text += " ";
    // Unlike the hex part, this one is not padded. A last row of 4 bytes therefore has 64
    // characters with its line end, against 76 for a full row.
    for (size_t Index = 0; Index < 16 && Offset + Index < Length; Index++) {
      UINT8 Byte = Bytes[Offset + Index];
      Text += Byte >= 0x20 && Byte <= 0x7E ? (char)Byte : '.';
    }
    Text += "\n";
  }
  return Text + "\n";
}

std::string Dump(const ExactBlock &Block) {
  // The signature in a table has no terminator, so its four bytes are copied into a string that
  // supplies one.
  std::string Signature(reinterpret_cast<const char *>(Block.Data()), 4);
  return Dump(Signature.c_str(), AddressOf(Block), Block.Data(), Block.Size());
}

std::string AsText(const std::vector<UINT8> &Content) { return {Content.begin(), Content.end()}; }

// Adds modulo 256, as ACPI checksums do; a table is right when the sum over all its bytes is 0.
UINT8 Sum(const UINT8 *Bytes, size_t Length) {
  UINT8 Total = 0;
  for (size_t Index = 0; Index < Length; Index++) Total += Bytes[Index];
  return Total;
}

void MakeSsdts(int Count, std::vector<ExactBlock> &Tables, std::vector<unsigned long long> &Entries) {
  for (int Index = 0; Index < Count; Index++) {
    // The index goes in as a byte to tell the tables apart, so it repeats after 256 of them.
    Tables.push_back(MakeTable("SSDT", 40, (UINT8)Index));
    Entries.push_back(AddressOf(Tables.back()));
  }
}

ExactBlock MakeValidXsdt(const std::vector<unsigned long long> &Entries) {
  ExactBlock Block = MakeXsdt(Entries);
  // The sum includes the old checksum at byte 9, so subtracting it works whatever stood there.
  // With 0x10 in place and a sum of 0x30, the new byte is 0xE0 and the sum becomes 0.
  Block.Data()[9] = (UINT8)(Block.Data()[9] - Sum(Block.Data(), Block.Size()));
  return Block;
}

ExactBlock MakeValidRsdp(const RsdpFields &Fields, BlockPlace Place) {
  ExactBlock Block = MakeRsdp(Fields, Place);
  // Byte 8 covers the first 20 bytes and must be set before byte 32, whose sum over the whole
  // structure includes it. Both formulas assume that the byte is still 0. A 20-byte RSDP ends
  // before byte 32, hence the size check.
  Block.Data()[8] = (UINT8)(0 - Sum(Block.Data(), 20));
  if (Block.Size() > 20) Block.Data()[32] = (UINT8)(0 - Sum(Block.Data(), Block.Size()));
  return Block;
}

// States the checksum as right without testing it, so the table passed in must have a correct one,
// for example from MakeValidXsdt.
std::u16string Line(const ExactBlock &Table, const char *Name) {
  return Text("%.4s @ 0x%016llX, length 0x%zX, checksum 0x%02X right",
              reinterpret_cast<const char *>(Table.Data()), AddressOf(Table), Table.Size(),
              Table.Data()[9]) +
         Ending(Name);
}

std::u16string RsdpLine(const ExactBlock &Rsdp, const char *Name) {
  std::u16string Start = Text("RSDP @ 0x%016llX, length 0x%zX, checksum 0x%02X right",
                              AddressOf(Rsdp), Rsdp.Size(), Rsdp.Data()[8]);
  // The extended checksum exists in the long form alone; for a 20-byte RSDP, byte 32 would be past
  // the block.
  if (Rsdp.Size() > 20) Start += Text(", extended checksum 0x%02X right", Rsdp.Data()[32]);
  return Start + Ending(Name);
}

std::u16string FacsLine(const ExactBlock &Facs, const char *Name) {
  return Text("FACS @ 0x%016llX, length 0x%zX, no checksum", AddressOf(Facs), Facs.Size()) +
         Ending(Name);
}

std::u16string SavedLine(int Count, const char *Folder) {
  return Text("AcpiCapture: %d tables saved in %s\r\n", Count, Folder);
}

namespace {

// The shape of the fake's memory map as it stands: descriptors, their size
// and version; no descriptors when it gives none.
struct MapShape {
  size_t Count, Size;
  UINT32 Version;
};

MapShape FakeMapShape() {
  // Asking with a size of 0 makes GetMemoryMap fail with EFI_BUFFER_TOO_SMALL and report the size
  // it needs, so no map has to be fetched. A size of 480 with descriptors of 48 bytes means 10
  // descriptors. Another status, or a descriptor size of 0, which could not be divided by, counts
  // as no map.
  UINTN Size = 0, Key, DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Status =
      FakeFirmware::Current().BootServices.GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL || DescriptorSize == 0) return {0, 0, 0};
  return {Size / DescriptorSize, DescriptorSize, Version};
}

// Text's lines, those of the part that start with Prefix replaced by Lines
// where the first of them stood; with Keep, only those of the part.
template <typename STRING>
STRING ReplaceLines(const STRING &Text, const STRING &Prefix, const STRING &Lines, bool Keep) {
  STRING Result;
  bool Replaced = false;
  for (size_t Start = 0, End; Start < Text.size(); Start = End + 1) {
    End = Text.find(typename STRING::value_type('\n'), Start);
    // A last line without a line end stops at the last character, so End + 1 is the text's size
    // and the loop finishes.
    if (End == STRING::npos) End = Text.size() - 1;
    bool Ours = Text.compare(Start, Prefix.size(), Prefix) == 0;
    if (Keep) {
      if (Ours) Result += Text.substr(Start, End + 1 - Start);
    } else if (!Ours) {
      Result += Text.substr(Start, End + 1 - Start);
    } else if (!Replaced) {
      // Inserted once, however many lines match; the other matches are dropped. If no line
      // matches, Lines does not appear and the text comes back unchanged.
      Result += Lines;
      Replaced = true;
    }
  }
  return Result;
}

}  // namespace

// Reads the map when called, so the fake must exist and have the same number of regions as during
// the run. Saving adds the file name to the map's line; the other lines report things not saved
// and stay the same.
std::u16string StateLines(bool Saving) {
  MapShape Map = FakeMapShape();
  std::u16string MapLine =
      Map.Count == 0 ? u"Memory map, not saved: the firmware gives none\r\n"
                     : Text("Memory map, %zu descriptors of %zu bytes, version %u%s\r\n", Map.Count,
                            Map.Size, Map.Version, Saving ? ": memmap.txt" : "");
  return MapLine + u"Memory attributes table, not saved: the firmware publishes none\r\n"
                   u"TPM, not saved: no EFI_TCG2_PROTOCOL\r\n"
                   u"Secure Boot, not saved: no variable can be read\r\n"
                   u"Boot entries, 0 Boot#### variables, no BootOrder, no BootCurrent, not saved: "
                   u"no boot variables\r\n";
}

std::string StateText() {
  MapShape Map = FakeMapShape();
  // The longest line has 95 characters, with two 20-digit sizes and a 10-digit version, and the
  // terminator makes 96. Longer wording needs a larger array.
  char MapLine[96] = "Memory map: none\n";
  if (Map.Count != 0) {
    snprintf(MapLine, sizeof(MapLine), "Memory map: %zu descriptors of %zu bytes, version %u\n",
             Map.Count, Map.Size, Map.Version);
  }
  return std::string(MapLine) +
         "Memory attributes table: none\n"
         "TPM: none (no EFI_TCG2_PROTOCOL)\n"
         "Secure Boot: no variable can be read\n"
         "Boot entries: 0 Boot#### variables, no BootOrder, no BootCurrent\n";
}

// Replaces the lines starting with Prefix. The prefix has to match the standard text exactly, or
// the result is the plain StateLines.
std::u16string StateLinesWith(const std::u16string &Prefix, const std::u16string &Lines,
                              bool Saving) {
  return ReplaceLines(StateLines(Saving), Prefix, Lines, false);
}

std::string StateTextWith(const std::string &Prefix, const std::string &Lines) {
  return ReplaceLines(StateText(), Prefix, Lines, false);
}

// With Keep set the replacement text is not used, so an empty one is passed. The result is empty
// when no line matches.
std::u16string LinesStartingWith(const std::u16string &Text, const std::u16string &Prefix) {
  return ReplaceLines(Text, Prefix, std::u16string(), true);
}

std::string LinesStartingWith(const std::string &Text, const std::string &Prefix) {
  return ReplaceLines(Text, Prefix, std::string(), true);
}

// The image is loaded from the same handle that carries the volume, which is how the capture finds
// where to save.
void CaptureTest::SetUp() {
  Firmware.LoadImageFrom(Disk);
  Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Volume.Protocol());
}

// Enters every RSDP under the one Guid, in the order given. The entries hold addresses, so the
// blocks must live until the run is over.
void CaptureTest::Publish(const std::vector<const ExactBlock *> &Rsdps, const EFI_GUID &Guid) {
  std::vector<EFI_CONFIGURATION_TABLE> Entries;
  for (const ExactBlock *Rsdp : Rsdps) Entries.push_back({Guid, Rsdp->Data()});
  Firmware.SetConfigurationTable(Entries);
}

EFI_STATUS CaptureTest::Run() {
  EFI_STATUS Status = CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable);
  // Expectations rather than assertions, so a leak is reported and the caller still gets the
  // status to compare.
  EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
  EXPECT_EQ(Firmware.PoolInUse(), 0u);
  return Status;
}

Names CaptureTest::FilesIn(const std::u16string &Folder) {
  Names Found;
  for (const auto &File : Volume.Files) {
    // The backslash belongs to the prefix, so acpi\1 does not match files in acpi\10; the added 1
    // removes it from the name.
    if (File.first.rfind(Folder + u"\\", 0) == 0) Found.insert(File.first.substr(Folder.size() + 1));
  }
  return Found;
}

std::vector<UINT8> &CaptureTest::File(const std::u16string &Name, const std::u16string &Folder) {
  // A missing file makes at() throw, which fails the test instead of creating an empty entry as
  // operator[] would.
  return Volume.Files.at(Folder + u"\\" + Name);
}
