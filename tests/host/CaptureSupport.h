// What the capture tests share: the dump, the console lines and the files
// AcpiCapture must give, spelled out from the tables, and a fixture that
// runs it on a fake volume.
// A test file includes <gtest/gtest.h> before it, first of all: GoogleTest
// comes precompiled, which only a file's first include can take.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "acpi/Acpi.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"

using Names = std::set<std::u16string>;

// The table as ACPICA's acpidump prints it, spelled out with its printf
// formats.
std::string Dump(const char *Signature, UINT64 Address, const UINT8 *Bytes, size_t Length);
// A saved table's dump, by its own first four bytes ("RSD " for a root pointer).
std::string Dump(const ExactBlock &Block);

std::string AsText(const std::vector<UINT8> &Content);
UINT8 Sum(const UINT8 *Bytes, size_t Length);

// An XSDT whose checksum is right: MakeXsdt's covers the table before its entries.
ExactBlock MakeValidXsdt(const std::vector<unsigned long long> &Entries);
// Count SSDTs of 40 bytes, each filled with its index, into Tables, and
// their addresses into Entries.
void MakeSsdts(int Count, std::vector<ExactBlock> &Tables, std::vector<unsigned long long> &Entries);
// A root pointer whose checksums are right.
ExactBlock MakeValidRsdp(const RsdpFields &Fields, BlockPlace Place = {});

// The console line of a table with a right checksum, saved as Name; with
// Name null, of one read where no folder could be made.
std::u16string Line(const ExactBlock &Table, const char *Name);
std::u16string RsdpLine(const ExactBlock &Rsdp, const char *Name);
std::u16string FacsLine(const ExactBlock &Facs, const char *Name);
std::u16string SavedLine(int Count, const char *Folder);
// The lines the parts of the firmware's state print on the fake firmware as
// a test leaves it: its memory map, and none of the other services they
// read. They follow the SMBIOS and device-tree lines; Saving is whether a
// folder was made.
std::u16string StateLines(bool Saving = true);
// Their lines in firmware.txt, which follow the System UUID line.
std::string StateText();
// The same with the lines of one part, those that start with Prefix, in
// place of its line there: what a part's own test expects around its lines.
std::u16string StateLinesWith(const std::u16string &Prefix, const std::u16string &Lines,
                              bool Saving = true);
std::string StateTextWith(const std::string &Prefix, const std::string &Lines);
// The lines of Text that start with Prefix, in order.
std::u16string LinesStartingWith(const std::u16string &Text, const std::u16string &Prefix);
std::string LinesStartingWith(const std::string &Text, const std::string &Prefix);

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override;

  void Publish(const std::vector<const ExactBlock *> &Rsdps,
               const EFI_GUID &Guid = EFI_ACPI_20_TABLE_GUID);

  // Runs the capture; every handle it opened must be closed again.
  EFI_STATUS Run();

  // The names of the files in Folder.
  Names FilesIn(const std::u16string &Folder);

  std::vector<UINT8> &File(const std::u16string &Name, const std::u16string &Folder = u"acpi\\1");

  static inline int DiskTarget;
  static inline const EFI_HANDLE Disk = &DiskTarget;
  FakeFirmware Firmware;
  FakeVolume Volume;
};
