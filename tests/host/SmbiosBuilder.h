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

// A 31-byte "_SM_" entry point with both checksums right.
ExactBlock MakeSmbiosEntryPoint(UINT32 TableAddress, UINT16 TableLength, UINT8 Major = 2,
                                UINT8 Minor = 8, BlockPlace Place = {});
// A 24-byte "_SM3_" entry point with its checksum right.
ExactBlock MakeSmbios3EntryPoint(UINT64 TableAddress, UINT32 MaximumSize, UINT8 Major = 3,
                                 UINT8 Minor = 0, BlockPlace Place = {});

// The file dmidecode --dump-bin writes: the entry point, zeros up to 0x20,
// the table there and the entry point's table address 0x20, the checksum
// over it as right or as wrong (by as much) as it was.
std::vector<UINT8> DumpBin(const ExactBlock &EntryPoint, const UINT8 *Table, size_t Length);

// The smallest device tree dtc reads: an empty root node.
std::vector<UINT8> EmptyDeviceTree();

// Writes Content to a file in a fresh temporary folder and runs Command
// with the file's path appended; returns what it printed, or "exit N: ..."
// when it failed.
std::string RunOnFile(const std::vector<UINT8> &Content, const std::string &Command);
