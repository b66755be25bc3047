// Builds SMBIOS tables, their entry points and flattened device trees for
// the host tests, each in a block of exactly its own size, and spells out
// the files AcpiCapture must save from them.
#pragma once

#include <string>
#include <vector>

#include "firmware/Uefi.h"
#include "tests/host/ExactBlock.h"

struct SmbiosStructure {
  UINT8 Type;
  std::vector<UINT8> Formatted;  // what follows the 4-byte header
  std::vector<std::string> Strings;
};

// The structures one after another: each header (type, length, handle), its
// formatted bytes, its strings each ended by a zero, and the zero that ends
// them (two zeros when there are none).
std::vector<UINT8> SmbiosTable(const std::vector<SmbiosStructure> &Structures);

// The end-of-table structure, type 127.
SmbiosStructure EndOfTable();
// Type 0, naming strings 1, 2 and 3 as vendor, version and release date.
SmbiosStructure BiosInformation(const std::vector<std::string> &Strings);
// Type 1, naming strings 1 to 4 as manufacturer, product name, version and
// serial number, with the UUID's bytes as stored.
SmbiosStructure SystemInformation(const std::vector<std::string> &Strings, const UINT8 (&Uuid)[16]);

ExactBlock BlockOf(const std::vector<UINT8> &Content, BlockPlace Place = {});

// A "_SM_" entry point of Length bytes (31 unless given) with both
// checksums right over its own bytes; bytes past 0x1E hold 0x5A.
ExactBlock MakeSmbiosEntryPoint(UINT32 TableAddress, UINT16 TableLength, UINT8 Major = 2,
                                UINT8 Minor = 8, UINT8 Length = 31, BlockPlace Place = {});
// A "_SM3_" entry point of Length bytes (24 unless given) with its
// checksum right; bytes past 0x17 hold 0x5A.
ExactBlock MakeSmbios3EntryPoint(UINT64 TableAddress, UINT32 MaximumSize, UINT8 Major = 3,
                                 UINT8 Minor = 0, UINT8 Length = 24, BlockPlace Place = {});

// The file dmidecode --dump-bin itself writes from an image of memory that
// holds EntryPoint where dmidecode looks for one (0xF0000) and the Length
// bytes of Table at the address the entry point gives, zeros elsewhere.
// The table must lie below 4 GiB, and the entry point's checksums must be
// right: dmidecode takes no other. Empty, with a failure, when dmidecode
// cannot write one.
std::vector<UINT8> DmidecodeDumpBin(const ExactBlock &EntryPoint, const UINT8 *Table, size_t Length);

// The smallest device tree dtc reads: an empty root node.
std::vector<UINT8> EmptyDeviceTree();

// Writes Content to a file in a fresh temporary folder and runs Command
// with the file's path appended; returns what it printed, or "exit N: ..."
// when it failed.
std::string RunOnFile(const std::vector<UINT8> &Content, const std::string &Command);
