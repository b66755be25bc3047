// The flattened device tree a capture saves, as dtc -I dtb reads it: the
// firmware hands one over in place of ACPI (U-Boot on ARM, AAVMF with ACPI
// off).
#pragma once
#include "capture/PublishedTable.h"
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xB1B621D5, 0xF19C, 0x41A5, {0x83, 0x0B, 0xD9, 0x15, 0x2C, 0x69, 0xAA, 0xE0}};

// Its fields are big-endian.
struct FDT_HEADER {
  UINT32 Magic;
  UINT32 TotalSize;
  UINT32 StructureOffset;
  UINT32 StringsOffset;
  UINT32 ReservationsOffset;
  UINT32 Version;
  UINT32 LastCompatibleVersion;
  UINT32 BootCpu;
  UINT32 StringsSize;
  UINT32 StructureSize;
};
static_assert(OFFSET_OF(FDT_HEADER, TotalSize) == 4 && sizeof(FDT_HEADER) == 40);

constexpr UINT32 FDT_MAGIC = 0xD00DFEED;

// Finds the first device tree in the configuration table and reads it where
// ReadablePointer allows.
VOID CollectDeviceTree(PUBLISHED_TABLE &Tree);
