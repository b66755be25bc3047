// The ACPI tables AcpiCapture saves, by the README's words: every distinct
// RSDP of the configuration table's ACPI entries, the XSDT and RSDT each
// names, every table those list, and the DSDT and FACS each FADT names,
// each address once, in the order found; each saved only when all of it can
// be read, with the line the screen shows for it, the file it goes to and
// the acpidump.txt that holds them.
#pragma once

#include <string>
#include <vector>

#include "tests/fuzz/model/Memory.h"
#include "tests/fuzz/model/Text.h"

enum MODEL_TABLE_KIND : UINT8 { MODEL_RSDP, MODEL_XSDT, MODEL_RSDT, MODEL_LISTED, MODEL_FACS };

struct MODEL_TABLE {
  UINT64 Address = 0;
  MODEL_TABLE_KIND Kind = MODEL_LISTED;
  // As the line shows it: "RSDP" for a root pointer, "????" while its
  // header cannot be read, else its own, through SignatureText.
  std::string Signature;
  bool RawMsdm = false;    // signed MSDM, the Windows product key's table
  bool HasLength = false;  // the line gives the length the table states
  UINT32 StatedLength = 0;
  std::string Reason;        // why it is not saved; empty when it is
  std::vector<UINT8> Bytes;  // what is saved
  std::string FileName;      // where it is saved
  bool Saved() const { return Reason.empty(); }
  bool InDump() const { return Kind == MODEL_RSDP || !RawMsdm; }
};

// Signature bytes as the capture shows and names them: letters in upper
// case, digits and "_-!" as they are, anything else '_'.
std::string SignatureText(const UINT8 *Bytes, size_t Count);

bool IsAcpiGuid(const EFI_GUID &Guid);

std::vector<MODEL_TABLE> CapturedTables(const MEMORY_MODEL &Memory,
                                        const std::vector<EFI_CONFIGURATION_TABLE> &Entries);

// The table's line, with its CR LF; without Saving it names no file.
std::string TableLine(const MODEL_TABLE &Table, bool Saving);

// The tables acpidump.txt holds, in the text of ACPICA's acpidump.
std::string AcpiDumpText(const std::vector<MODEL_TABLE> &Tables);

// What acpixtract reads out of such a text: each table's header signature,
// address and bytes; false, with Problem set, for a line of no table.
struct DUMPED_TABLE {
  std::string Signature;
  UINT64 Address;
  std::vector<UINT8> Bytes;
};
bool SplitAcpiDump(const std::string &Text, std::vector<DUMPED_TABLE> &Tables,
                   std::string &Problem);
