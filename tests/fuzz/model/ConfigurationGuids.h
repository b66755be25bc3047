// The configuration-table GUIDs the applications know, written out as the
// UEFI, ACPI, SMBIOS and device-tree documents give them, each with the name
// firmware.txt gives its entries. The fuzz world publishes entries of these
// and of others; the model names them.
#pragma once

#include <string>

#include "firmware/Uefi.h"

struct KNOWN_GUID {
  const char *Text;  // registry form, lower case
  const char *Name;
};

inline constexpr KNOWN_GUID KNOWN_GUIDS[] = {
    {"eb9d2d30-2d88-11d3-9a16-0090273fc14d", "ACPI 1.0"},
    {"8868e871-e4f1-11d3-bc22-0080c73c8881", "ACPI 2.0"},
    {"eb9d2d31-2d88-11d3-9a16-0090273fc14d", "SMBIOS"},
    {"f2fd1544-9794-4a2c-992e-e5bbcf20e394", "SMBIOS3"},
    {"b1b621d5-f19c-41a5-830b-d9152c69aae0", "device tree"},
    {"dcfa911d-26eb-469f-a220-38b7dc461220", "memory attributes table"},
    {"b122a263-3661-4f68-9929-78f8b0d62180", "ESRT"},
    {"eb66918a-7eef-402a-842e-931d21c38ae9", "RT properties"},
};
constexpr size_t KNOWN_GUID_COUNT = sizeof(KNOWN_GUIDS) / sizeof(KNOWN_GUIDS[0]);

// In memory: Data1, Data2 and Data3 little-endian, then Data4's bytes as
// written.
EFI_GUID GuidFromText(const char *Text);
// Registry form, lower case.
std::string GuidText(const EFI_GUID &Guid);
bool EqualGuids(const EFI_GUID &One, const EFI_GUID &Other);
// The index of Guid among KNOWN_GUIDS; KNOWN_GUID_COUNT when it is none of them.
size_t KnownGuid(const EFI_GUID &Guid);
