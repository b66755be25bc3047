// What a capture saves beside the ACPI tables, each in a file of its own:
// the SMBIOS tables behind either entry point, and the device tree.
#pragma once
#include "capture/FileName.h"
#include "capture/LineEnd.h"
#include "firmware/Uefi.h"

enum PUBLISHED_KIND : UINT8 { SMBIOS_32, SMBIOS_64, DEVICE_TREE, PUBLISHED_KINDS };
constexpr UINTN SMBIOS_KINDS = DEVICE_TREE;

// Where an SMBIOS file's structure table starts, as dmidecode --dump-bin
// puts it.
constexpr UINTN SMBIOS_FILE_TABLE_OFFSET = 0x20;

struct PUBLISHED_TABLE {
  UINT64 Address;  // of the entry point or the tree; 0 when the firmware publishes none
  const UINT8 *EntryPoint;  // an SMBIOS entry point as published; null when it cannot be used
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 HeadLength;  // SMBIOS_FILE_TABLE_OFFSET for an SMBIOS table, 0 for the tree
  UINT64 TableAddress;
  const UINT8 *Table;  // all Length bytes; null when not saved
  // The bytes saved, or while not saved the length stated; 0 while unknown.
  UINT32 Length;
  REASON Problem;  // why it is not saved
  UINT8 Head[SMBIOS_FILE_TABLE_OFFSET];  // the file's first HeadLength bytes
};

inline CAPTURE_FILE PublishedFile(PUBLISHED_KIND Kind) {
  static_assert(SMBIOS3_FILE - SMBIOS_FILE == (UINTN)SMBIOS_64 &&
                DEVICE_TREE_FILE - SMBIOS_FILE == (UINTN)DEVICE_TREE);
  return (CAPTURE_FILE)(SMBIOS_FILE + (UINTN)Kind);
}
