// The SMBIOS tables and the device tree AcpiCapture saves, by the README and
// the formats: each entry point with its structure table as dmidecode
// --dump-bin writes them (firmware-notes.md has the layout), the flattened
// device tree as its header sizes it, and the line each gets.
#pragma once

#include <string>
#include <vector>

#include "tests/fuzz/model/Memory.h"

enum MODEL_PUBLISHED_KIND : UINT8 {
  MODEL_SMBIOS_32,
  MODEL_SMBIOS_64,
  MODEL_DEVICE_TREE,
  MODEL_PUBLISHED_KINDS
};

struct MODEL_PUBLISHED {
  MODEL_PUBLISHED_KIND Kind;
  bool Present = false;  // the configuration table's first entry of its GUID names an address
  UINT64 Address = 0;
  // An SMBIOS entry point that could be read, as published: its own length.
  std::vector<UINT8> EntryPoint;
  UINT8 Major = 0;
  UINT8 Minor = 0;
  UINT64 TableAddress = 0;
  UINT32 Length = 0;         // saved, or stated; the tree's once its magic is right
  std::string Reason;        // why not saved; empty when saved
  std::vector<UINT8> Table;  // the structure table, or the tree
  bool Saved() const { return Present && Reason.empty(); }
  const char *FileName() const;
  // The file's bytes: an SMBIOS one in dump-bin layout.
  std::vector<UINT8> File() const;
  std::string Line(bool Saving) const;
};

// _SM_, _SM3_ and the device tree, each from the first configuration-table
// entry of its GUID.
std::vector<MODEL_PUBLISHED> PublishedTables(const MEMORY_MODEL &Memory,
                                             const std::vector<EFI_CONFIGURATION_TABLE> &Entries);

// A structure of an SMBIOS table: where it starts, and its formatted area's
// length.
struct SMBIOS_STRUCTURE {
  size_t Offset;
  size_t Formatted;
};
// The first structure of Type, walking no further than the end-of-table
// structure (type 127); false when there is none. Each structure ends at
// the first two zero bytes behind its formatted area.
bool FindSmbiosStructure(const std::vector<UINT8> &Table, UINT8 Type, SMBIOS_STRUCTURE &Found,
                         size_t *End = nullptr);
// String Number (from 1) of the structure; false when it has none ending
// within the table, an empty string ending its strings.
bool SmbiosString(const std::vector<UINT8> &Table, const SMBIOS_STRUCTURE &Structure, UINT8 Number,
                  std::string &String);
