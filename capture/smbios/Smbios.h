// The SMBIOS tables a capture saves, behind either entry point, each as the
// file dmidecode --dump-bin writes and dmidecode --from-dump reads: the
// entry point as published, zeros up to SMBIOS_FILE_TABLE_OFFSET, the
// structure table there, and the entry point's table address pointing at it.
#pragma once
#include "capture/OutputBuffer.h"
#include "capture/PublishedTable.h"
#include "firmware/Uefi.h"

inline constexpr EFI_GUID SMBIOS_TABLE_GUID = {
    0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID SMBIOS3_TABLE_GUID = {
    0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};

// The 32-bit entry point, anchor "_SM_".
struct [[gnu::packed]] SMBIOS_ENTRY_POINT {
  UINT8 Anchor[4];
  UINT8 Checksum;
  UINT8 Length;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 Revision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchor[5];
  UINT8 IntermediateChecksum;
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfStructures;
  UINT8 BcdRevision;
};
static_assert(OFFSET_OF(SMBIOS_ENTRY_POINT, Length) == 5);
static_assert(OFFSET_OF(SMBIOS_ENTRY_POINT, MajorVersion) == 6);
static_assert(OFFSET_OF(SMBIOS_ENTRY_POINT, IntermediateAnchor) == 0x10);
static_assert(OFFSET_OF(SMBIOS_ENTRY_POINT, IntermediateChecksum) == 0x15);
static_assert(OFFSET_OF(SMBIOS_ENTRY_POINT, TableLength) == 0x16);
static_assert(OFFSET_OF(SMBIOS_ENTRY_POINT, TableAddress) == 0x18);
static_assert(sizeof(SMBIOS_ENTRY_POINT) == 0x1F && alignof(SMBIOS_ENTRY_POINT) == 1);

// The intermediate checksum makes bytes 0x10 to 0x1E add up to 0.
constexpr UINTN SMBIOS_INTERMEDIATE_END = 0x1F;
// The SMBIOS 2.1 erratum's entry points say 0x1E: all but the BCD
// revision, which a capture does not read. dmidecode takes them, and up to
// 0x20, with the checksum over their own length.
constexpr UINT8 SMBIOS_SHORTEST_LENGTH = OFFSET_OF(SMBIOS_ENTRY_POINT, BcdRevision);

// The 64-bit entry point, anchor "_SM3_".
struct [[gnu::packed]] SMBIOS3_ENTRY_POINT {
  UINT8 Anchor[5];
  UINT8 Checksum;
  UINT8 Length;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRevision;
  UINT8 Revision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  unsigned long long TableAddress;
};
static_assert(OFFSET_OF(SMBIOS3_ENTRY_POINT, Checksum) == 5);
static_assert(OFFSET_OF(SMBIOS3_ENTRY_POINT, Length) == 6);
static_assert(OFFSET_OF(SMBIOS3_ENTRY_POINT, MajorVersion) == 7);
static_assert(OFFSET_OF(SMBIOS3_ENTRY_POINT, TableMaximumSize) == 0x0C);
static_assert(OFFSET_OF(SMBIOS3_ENTRY_POINT, TableAddress) == 0x10);
static_assert(sizeof(SMBIOS3_ENTRY_POINT) == 0x18 && alignof(SMBIOS3_ENTRY_POINT) == 1);

// Every structure starts with its type and the length of its formatted
// area; its strings follow, ended by an empty one.
constexpr UINTN SMBIOS_STRUCTURE_HEADER_SIZE = 4;
constexpr UINT8 SMBIOS_END_OF_TABLE = 127;

// Finds and reads the first entry point of each kind in the configuration
// table, and its structure table, where ReadablePointer allows.
VOID CollectSmbios(PUBLISHED_TABLE (&Smbios)[PUBLISHED_KINDS]);

// The console line of an entry point or the device tree the firmware
// publishes, naming its file with Saving, formed in the empty buffer Line.
// They share one: a tree's line is an entry point's without version, table
// address and checksums.
VOID PrintPublishedLine(OUTPUT_BUFFER &Line, const PUBLISHED_TABLE &Table, PUBLISHED_KIND Kind,
                        bool Saving);

// The offset of the first structure of Type among the Length bytes at
// Table, walking no further than the end-of-table structure, with *End
// past its strings (beyond Length when they do not end within it); Length
// when there is none.
UINT32 FindStructure(const UINT8 *Table, UINT32 Length, UINT8 Type, UINT32 *End);
