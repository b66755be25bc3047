// The ACPI structures both applications read, laid out as the ACPI standard has
// firmware publish them, and the configuration-table GUIDs that lead to them.
// Tables may start at any byte address and pack their fields without padding,
// so each structure is packed: its fields are read whatever their alignment.
#pragma once
#include "firmware/Uefi.h"

inline constexpr EFI_GUID ACPI_TABLE_GUID = {
    0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_ACPI_20_TABLE_GUID = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// A 64-bit field of a packed table: UEFI's UINT64 insists on 8-byte
// alignment, which such a field need not have.
using ACPI_UINT64 = unsigned long long;
static_assert(sizeof(ACPI_UINT64) == 8);

// Root System Description Pointer, revision 0 (ACPI 1.0): 20 bytes, no more.
struct [[gnu::packed]] ACPI_RSDP_V1 {
  UINT8 Signature[8];
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
};
static_assert(OFFSET_OF(ACPI_RSDP_V1, OemId) == 9);
static_assert(OFFSET_OF(ACPI_RSDP_V1, Revision) == 15);
static_assert(OFFSET_OF(ACPI_RSDP_V1, RsdtAddress) == 16);
static_assert(sizeof(ACPI_RSDP_V1) == 20 && alignof(ACPI_RSDP_V1) == 1);

// From revision 2 on the pointer grows to 36 bytes and leads to the XSDT.
constexpr UINT8 ACPI_RSDP_XSDT_REVISION = 2;

struct [[gnu::packed]] ACPI_RSDP {
  ACPI_RSDP_V1 V1;
  UINT32 Length;
  ACPI_UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
static_assert(OFFSET_OF(ACPI_RSDP, Length) == 20);
static_assert(OFFSET_OF(ACPI_RSDP, XsdtAddress) == 24);
static_assert(OFFSET_OF(ACPI_RSDP, ExtendedChecksum) == 32);
static_assert(sizeof(ACPI_RSDP) == 36 && alignof(ACPI_RSDP) == 1);

// The header that starts every system description table.
struct [[gnu::packed]] ACPI_DESCRIPTION_HEADER {
  UINT8 Signature[4];
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(OFFSET_OF(ACPI_DESCRIPTION_HEADER, Length) == 4);
static_assert(OFFSET_OF(ACPI_DESCRIPTION_HEADER, OemId) == 10);
static_assert(OFFSET_OF(ACPI_DESCRIPTION_HEADER, OemRevision) == 24);
static_assert(sizeof(ACPI_DESCRIPTION_HEADER) == 36 && alignof(ACPI_DESCRIPTION_HEADER) == 1);

// A table signature as one little-endian 32-bit value: its bytes in memory order.
constexpr UINT32 AcpiSignature(const char (&Name)[5]) {
  return (UINT32)(UINT8)Name[0] | (UINT32)(UINT8)Name[1] << 8 | (UINT32)(UINT8)Name[2] << 16 |
         (UINT32)(UINT8)Name[3] << 24;
}

constexpr UINT32 ACPI_FADT_SIGNATURE = AcpiSignature("FACP");
static_assert(ACPI_FADT_SIGNATURE == 0x50434146);
constexpr UINT32 ACPI_DSDT_SIGNATURE = AcpiSignature("DSDT");
// The Firmware ACPI Control Structure has a 64-byte header of its own, with
// its Length at 4 as in other tables, and no checksum.
constexpr UINT32 ACPI_FACS_SIGNATURE = AcpiSignature("FACS");
constexpr UINT8 ACPI_FACS_HEADER_SIZE = 64;

// The XSDT's header is followed by 64-bit table addresses.
constexpr UINTN ACPI_XSDT_ENTRY_SIZE = 8;

// The leading part of the Fixed ACPI Description Table, up to X_DSDT; the
// fields between hold power-management and reset details the report skips.
struct [[gnu::packed]] ACPI_FADT {
  ACPI_DESCRIPTION_HEADER Header;
  UINT32 FirmwareCtrl;
  UINT32 Dsdt;
  UINT8 PowerManagement[88];
  ACPI_UINT64 XFirmwareCtrl;
  ACPI_UINT64 XDsdt;
};
static_assert(OFFSET_OF(ACPI_FADT, FirmwareCtrl) == 36);
static_assert(OFFSET_OF(ACPI_FADT, Dsdt) == 40);
static_assert(OFFSET_OF(ACPI_FADT, XFirmwareCtrl) == 132);
static_assert(OFFSET_OF(ACPI_FADT, XDsdt) == 140);
static_assert(sizeof(ACPI_FADT) == 148 && alignof(ACPI_FADT) == 1);
