#include "capture/FirmwareText.h"

#include "acpi/Acpi.h"
#include "capture/devicetree/DeviceTree.h"
#include "firmware/Architecture.h"
#include "firmware/Globals.h"
#include "firmware/Guid.h"

namespace {

// The names firmware.txt gives configuration-table entries, in the order
// of NAMES: text in place of pointers, which would need relocating.
UNPADDED constexpr EFI_GUID NAMED_GUIDS[] = {
    ACPI_TABLE_GUID,
    EFI_ACPI_20_TABLE_GUID,
    SMBIOS_TABLE_GUID,
    SMBIOS3_TABLE_GUID,
    EFI_DTB_TABLE_GUID,
    {0xDCFA911D, 0x26EB, 0x469F, {0xA2, 0x20, 0x38, 0xB7, 0xDC, 0x46, 0x12, 0x20}},
    {0xB122A263, 0x3661, 0x4F68, {0x99, 0x29, 0x78, 0xF8, 0xB0, 0xD6, 0x21, 0x80}},
    {0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}},
};
UNPADDED constexpr char NAMES[] =
    " ACPI 1.0\0 ACPI 2.0\0 SMBIOS\0 SMBIOS3\0 device tree\0 memory attributes table\0 ESRT\0"
    " RT properties";

// The SMBIOS values' lines, in order, each with what stands between it and
// its value.
UNPADDED constexpr char SMBIOS_LABELS[] =
    "\nBIOS vendor: \0\nBIOS version: \0\nBIOS release date: \0\nSystem manufacturer: \0"
    "\nSystem product name: \0\nSystem version: \0\nSystem serial number: \0\nSystem UUID: ";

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
// The two values that identify the machine: in their place stands the file
// that holds them.
constexpr UINTN SYSTEM_SERIAL_FIELD = 6;
constexpr UINTN SYSTEM_UUID_FIELD = 7;
constexpr UINT8 UUID_SIZE = 16;
// The shortest structures dmidecode shows these values of: it shows
// nothing of a shorter one.
constexpr UINT8 BIOS_SHORTEST = 0x12;
constexpr UINT8 SYSTEM_SHORTEST = 0x08;
constexpr UINT8 SYSTEM_UUID_SHORTEST = 0x19;


// What dmidecode shows of string Number (from 1) of the structure at Offset,
// whose strings end within the table: the string, '.' for what cannot be
// printed, unless Shown is false; "Not Specified" for number 0,
// "<BAD INDEX>" for a number past its strings. False when there is a
// string and it was not shown.
bool PutSmbiosString(OUTPUT_BUFFER &Output, const UINT8 *Table, UINT32 Offset, UINT8 Number,
                     bool Shown) {
  if (Number == 0) {
    Put(Output, "Not Specified");
    return true;
  }
  UINT32 At = Offset + Table[Offset + 1];
  for (; Number != 1 && Table[At] != 0; Number--) {
    while (Table[At] != 0) At++;
    At++;
  }
  // An empty string ends the structure's strings.
  if (Table[At] == 0) {
    Put(Output, "<BAD INDEX>");
    return true;
  }
  for (; Shown && Table[At] != 0; At++) {
    PutByte(Output, Table[At] >= 0x20 && Table[At] <= 0x7E ? Table[At] : '.');
  }
  return Shown;
}

// The value of SMBIOS_FIELDS[Field] in the Kind's table as dmidecode shows
// it, with the file in place of what identifies the machine; "unknown"
// where dmidecode shows none: no table, no such structure, one too short,
// or one whose strings do not end within the table.
VOID PutSmbiosValue(OUTPUT_BUFFER &Output, const PUBLISHED_TABLE &Smbios, PUBLISHED_KIND Kind,
                    UINTN Field) {
  const UINT8 *Table = Smbios.Table;
  UINT32 Length = Table == nullptr ? 0 : Smbios.Length;
  UINT8 Type = SMBIOS_FIELDS[Field] >> 5;
  UINT8 Shortest = Field == SYSTEM_UUID_FIELD ? SYSTEM_UUID_SHORTEST
                   : Type == SMBIOS_BIOS      ? BIOS_SHORTEST
                                              : SYSTEM_SHORTEST;
  UINT32 End;
  UINT32 At = FindStructure(Table, Length, Type, &End);
  if (At == Length || End > Length || Table[At + 1] < Shortest) {
    Put(Output, "unknown");
    return;
  }
  const UINT8 *Value = Table + At + (SMBIOS_FIELDS[Field] & 0x1F);
  if (Field == SYSTEM_UUID_FIELD) {
    // dmidecode's words for a UUID of all zeros and of all ones.
    UINT8 Any = 0, All = 0xFF;
    for (UINTN Index = 0; Index < UUID_SIZE; Index++) {
      Any |= Value[Index];
      All &= Value[Index];
    }
    if (Any == 0 || All == 0xFF) {
      Put(Output, NthText("Not Present\0Not Settable", Any == 0));
      return;
    }
  } else if (PutSmbiosString(Output, Table, At, *Value, Field != SYSTEM_SERIAL_FIELD)) {
    return;
  }
  Put(Output, "in %s", CaptureFileName(PublishedFile(Kind)));
}

}  // namespace

VOID WriteFirmwareText(OUTPUT_BUFFER &Output, const PUBLISHED_TABLE (&Published)[PUBLISHED_KINDS]) {
  const EFI_SYSTEM_TABLE &System = *gST;
  const CHAR16 *Vendor = System.FirmwareVendor;
  UINT32 Revision = System.Hdr.Revision;
  Put(Output,
      "Firmware vendor: %S\nFirmware revision: 0x%08X\nUEFI revision: %d.%02d\nCapture time: ",
      Vendor != nullptr ? Vendor : u"unknown", System.FirmwareRevision, Revision >> 16,
      Revision & 0xFFFF);
  EFI_TIME Time;
  if (System.RuntimeServices == nullptr ||
      EFI_ERROR(System.RuntimeServices->GetTime(&Time, nullptr))) {
    Put(Output, "unknown");
  } else {
    Put(Output, "%04d-%02d-%02d %02d:%02d:%02d", Time.Year, Time.Month, Time.Day, Time.Hour,
        Time.Minute, Time.Second);
  }

  PUBLISHED_KIND Source = Published[SMBIOS_64].Table != nullptr ? SMBIOS_64 : SMBIOS_32;
  const char *Label = SMBIOS_LABELS;
  for (UINTN Field = 0; Field < sizeof(SMBIOS_FIELDS); Field++) {
    Label = PutText(Output, Label);
    PutSmbiosValue(Output, Published[Source], Source, Field);
  }
}

VOID PutFirmwareLabel(OUTPUT_BUFFER &Output, const char *Name) { Put(Output, "\n%s: ", Name); }

VOID WriteConfigurationText(OUTPUT_BUFFER &Output) {
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    Put(Output, "\nConfiguration table: %g @ 0x%016X", &Entry.VendorGuid, Entry.VendorTable);
    for (UINTN Known = 0; Known < sizeof(NAMED_GUIDS) / sizeof(EFI_GUID); Known++) {
      if (SameGuid(NAMED_GUIDS[Known], Entry.VendorGuid)) PutText(Output, NthText(NAMES, Known));
    }
  }
  PutByte(Output, '\n');
}
