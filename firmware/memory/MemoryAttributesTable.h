// EFI_MEMORY_ATTRIBUTES_TABLE: what the firmware says of the protection of
// its runtime regions (which pages are code, which data), published in the
// configuration table for the operating system to map them by.
#pragma once
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_MEMORY_ATTRIBUTES_TABLE_GUID = {
    0xDCFA911D, 0x26EB, 0x469F, {0xA2, 0x20, 0x38, 0xB7, 0xDC, 0x46, 0x12, 0x20}};

// The header; NumberOfEntries descriptors of DescriptorSize bytes each
// follow it, in the memory map's form.
struct EFI_MEMORY_ATTRIBUTES_TABLE {
  UINT32 Version;
  UINT32 NumberOfEntries;
  UINT32 DescriptorSize;
  // Reserved in version 1; flags from version 2 on.
  UINT32 Flags;
};
static_assert(OFFSET_OF(EFI_MEMORY_ATTRIBUTES_TABLE, NumberOfEntries) == 4);
static_assert(OFFSET_OF(EFI_MEMORY_ATTRIBUTES_TABLE, DescriptorSize) == 8);
static_assert(OFFSET_OF(EFI_MEMORY_ATTRIBUTES_TABLE, Flags) == 12);
static_assert(sizeof(EFI_MEMORY_ATTRIBUTES_TABLE) == 16);
