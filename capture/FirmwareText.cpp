#include "capture/FirmwareText.h"

#include "acpi/Acpi.h"
#include "capture/DeviceTree.h"
#include "firmware/Globals.h"
#include "firmware/Guid.h"

namespace {

// The names firmware.txt gives configuration-table entries, in the order
// of NAMES: text in place of pointers, which would need relocating.
constexpr EFI_GUID NAMED_GUIDS[] = {
    ACPI_TABLE_GUID,
    EFI_ACPI_20_TABLE_GUID,
    SMBIOS_TABLE_GUID,
    SMBIOS3_TABLE_GUID,
    EFI_DTB_TABLE_GUID,
    {0xDCFA911D, 0x26EB, 0x469F, {0xA2, 0x20, 0x38, 0xB7, 0xDC, 0x46, 0x12, 0x20}},
    {0xB122A263, 0x3661, 0x4F68, {0x99, 0x29, 0x78, 0xF8, 0xB0, 0xD6, 0x21, 0x80}},
    {0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}},
};
constexpr char NAMES[] =
    " ACPI 1.0\0 ACPI 2.0\0 SMBIOS\0 SMBIOS3\0 device tree\0 memory attributes table\0 ESRT\0"
    " RT properties";

// The lines' names, in order, each with what stands between it and its
// value; the configuration table's comes last, once a line.
constexpr char LABELS[] =
    "Firmware vendor: \0\nFirmware revision: 0x\0\nUEFI revision: \0\nCapture time: \0"
    "\nBIOS vendor: \0\nBIOS version: \0\nBIOS release date: \0\nSystem manufacturer: \0"
    "\nSystem product name: \0\nSystem version: \0\nSystem serial number: \0\nSystem UUID: \0"
    "\nConfiguration table: ";

// The SMBIOS values, in the order of their labels: the structure's type in
// the high bits, the offset of its string number (or of the UUID) in the low.
constexpr UINT8 SMBIOS_BIOS = 0;
constexpr UINT8 SMBIOS_SYSTEM = 1;
constexpr UINT8 SmbiosField(UINT8 Type, UINT8 Offset) { return (UINT8)(Type << 5 | Offset); }
constexpr UINT8 SMBIOS_FIELDS[] = {
    SmbiosField(SMBIOS_BIOS, 4),   SmbiosField(SMBIOS_BIOS, 5),   SmbiosField(SMBIOS_BIOS, 8),
    SmbiosField(SMBIOS_SYSTEM, 4), SmbiosField(SMBIOS_SYSTEM, 5), SmbiosField(SMBIOS_SYSTEM, 6),
    SmbiosField(SMBIOS_SYSTEM, 7), SmbiosField(SMBIOS_SYSTEM, 8),
};
constexpr UINTN SYSTEM_UUID_FIELD = 7;
constexpr UINT8 UUID_SIZE = 16;
// From SMBIOS 2.6 on the UUID's first three fields are little-endian.
constexpr UINT32 MIXED_ENDIAN_UUID_VERSION = 0x0206;

constexpr UINT32 HEX_8 = NumberForm(8, 16);
constexpr UINT32 LOWER_HEX_2 = NumberForm(2, 16, 0x20);
constexpr UINT32 DECIMAL_2 = NumberForm(2, 10);
// Month, day, hour, minute and second follow each other.
constexpr UINTN TIME_PARTS = 5;
static_assert(OFFSET_OF(EFI_TIME, Second) - OFFSET_OF(EFI_TIME, Month) == TIME_PARTS - 1);

// The 16 bytes in registry form, lower case; MixedEndian reads the first
// three fields little-endian, as an EFI_GUID holds them.
VOID PutUuid(OUTPUT_BUFFER &Output, const UINT8 *Bytes, bool MixedEndian) {
  for (UINTN Index = 0; Index < UUID_SIZE; Index++) {
    if ((0x550 >> Index & 1) != 0) PutByte(Output, '-');
    UINTN From = Index < 8 && MixedEndian ? Index ^ (Index < 4 ? 3 : 1) : Index;
    PutNumber(Output, Bytes[From], LOWER_HEX_2);
  }
}

// String Number (from 1) of the structure at Offset, '.' for what cannot be
// printed; false when the structure has no such string ending within the
// table.
bool PutSmbiosString(OUTPUT_BUFFER &Output, const UINT8 *Table, UINT32 Length, UINT32 Offset,
                     UINT8 Number) {
  UINT32 At = Offset + Table[Offset + 1];
  for (; Number != 0; Number--) {
    UINT32 End = At;
    while (End < Length && Table[End] != 0) End++;
    // An empty string ends the structure's strings.
    if (End == Length || End == At) return false;
    if (Number == 1) {
      for (; At < End; At++) PutByte(Output, Table[At] >= 0x20 && Table[At] <= 0x7E ? Table[At] : '.');
      return true;
    }
    At = End + 1;
  }
  return false;
}

// The value of SMBIOS_FIELDS[Field], or "unknown".
VOID PutSmbiosValue(OUTPUT_BUFFER &Output, const PUBLISHED_TABLE &Smbios, UINTN Field) {
  const UINT8 *Table = Smbios.Table;
  UINT32 Length = Smbios.Table == nullptr ? 0 : Smbios.Length;
  UINT8 Offset = SMBIOS_FIELDS[Field] & 0x1F;
  bool Uuid = Field == SYSTEM_UUID_FIELD;
  UINT32 End;
  UINT32 At = FindStructure(Table, Length, SMBIOS_FIELDS[Field] >> 5, &End);
  // Within the structure's formatted area, which lies within the table.
  if (At != Length && Table[At + 1] >= Offset + (Uuid ? UUID_SIZE : 1)) {
    if (Uuid) {
      PutUuid(Output, Table + At + Offset,
              (UINT32)(Smbios.MajorVersion << 8 | Smbios.MinorVersion) >= MIXED_ENDIAN_UUID_VERSION);
      return;
    }
    if (PutSmbiosString(Output, Table, Length, At, Table[At + Offset])) return;
  }
  PutText(Output, "unknown");
}

}  // namespace

VOID WriteFirmwareText(OUTPUT_BUFFER &Output, const PUBLISHED_TABLE (&Published)[PUBLISHED_KINDS]) {
  const char *Label = PutText(Output, LABELS);
  const CHAR16 *Vendor = gST->FirmwareVendor;
  if (Vendor == nullptr) PutText(Output, "unknown");
  for (; Vendor != nullptr && *Vendor != 0; Vendor++) {
    PutByte(Output, *Vendor >= 0x20 && *Vendor <= 0x7E ? (UINT8)*Vendor : '?');
  }
  Label = PutText(Output, Label);
  PutNumber(Output, gST->FirmwareRevision, HEX_8);
  Label = PutText(Output, Label);
  PutNumber(Output, gST->Hdr.Revision >> 16, NumberForm(1, 10));
  PutByte(Output, '.');
  PutNumber(Output, gST->Hdr.Revision & 0xFFFF, DECIMAL_2);

  Label = PutText(Output, Label);
  EFI_TIME Time;
  if (gST->RuntimeServices == nullptr ||
      EFI_ERROR(gST->RuntimeServices->GetTime(&Time, nullptr))) {
    PutText(Output, "unknown");
  } else {
    PutNumber(Output, Time.Year, NumberForm(4, 10));
    const UINT8 *Parts = &Time.Month;
    for (UINTN Index = 0; Index < TIME_PARTS; Index++) {
      PutByte(Output, "-- ::"[Index]);
      PutNumber(Output, Parts[Index], DECIMAL_2);
    }
  }

  const PUBLISHED_TABLE &Source =
      Published[SMBIOS_64].Table != nullptr ? Published[SMBIOS_64] : Published[SMBIOS_32];
  for (UINTN Field = 0; Field < sizeof(SMBIOS_FIELDS); Field++) {
    Label = PutText(Output, Label);
    PutSmbiosValue(Output, Source, Field);
  }

  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    PutText(Output, Label);
    PutUuid(Output, reinterpret_cast<const UINT8 *>(&Entry.VendorGuid), true);
    PutText(Output, " @ 0x");
    UINT64 Address = (UINTN)Entry.VendorTable;
    PutNumber(Output, (UINT32)(Address >> 32), HEX_8);
    PutNumber(Output, (UINT32)Address, HEX_8);
    const char *Name = NAMES;
    for (const EFI_GUID &Known : NAMED_GUIDS) {
      if (MatchGuid(&Known, &Entry.VendorGuid) == GUID_EQUAL) PutText(Output, Name);
      while (*Name++ != 0) {
      }
    }
  }
  PutByte(Output, '\n');
}
