/*
 * Prints the console line of one captured table in pieces: signature and address, lengths, then
 * either why it is not saved or its checksums and file name. PrintTableLine leads, handing byte
 * ranges to PrintChecksum and the problem to NotSavedReason. No state is kept between calls, and
 * each path ends the line once.
 */
#include "capture/TableLine.h"

#include "acpi/Acpi.h"
#include "acpi/AcpiTables.h"
#include "capture/AcpiDump.h"
#include "capture/FileName.h"
#include "firmware/Print.h"

namespace {

constexpr UINTN TABLE_CHECKSUM_OFFSET = OFFSET_OF(ACPI_DESCRIPTION_HEADER, Checksum);
constexpr UINTN RSDP_CHECKSUM_OFFSET = OFFSET_OF(ACPI_RSDP_V1, Checksum);
constexpr UINTN RSDP_EXTENDED_CHECKSUM_OFFSET = OFFSET_OF(ACPI_RSDP, ExtendedChecksum);

}  // namespace

// Chosen in code rather than from a table of pointers: such a table would
// need relocating, which costs the X64 and AArch64 images a section.
const CHAR16 *NotSavedReason(TABLE_PROBLEM Problem) {
  return Problem == TABLE_HEADER_UNREADABLE     ? u"header unreadable"
         : Problem == TABLE_SHORTER_THAN_HEADER ? u"length short of its header"
                                                : u"runs into unreadable memory";
}

VOID PrintChecksum(const CHAR16 *Label, const UINT8 *Bytes, UINTN Length, UINTN Offset) {
  UINT8 Expected = AcpiChecksum(Bytes, Length, Offset);
  // Both forms get the same three arguments; the "right" one has no place for Expected and leaves
  // it unused.
  Print(Bytes[Offset] == Expected ? u", %s 0x%02X right" : u", %s 0x%02X wrong, 0x%02X expected",
        Label, (UINT32)Bytes[Offset], (UINT32)Expected);
}

VOID PrintTableLine(const CAPTURED_TABLE &Table, bool Saving) {
  Print(u"%s @ 0x%016LX", Table.Kind == TABLE_RSDP ? u"RSDP" : Table.Signature, Table.Address);
  if (Table.Problem != TABLE_HEADER_UNREADABLE) Print(u", length 0x%X", Table.StatedLength);
  // A root pointer that states 0x30 but is held as 0x24 bytes gives ", length 0x30 wrong, 0x24
  // saved".
  if (Table.StatedLength != Table.Length) {
    Print(u" wrong, 0x%X %s", Table.Length, Saving ? u"saved" : u"read");
  }
  // This return has to stay ahead of the checksums, which read through Bytes.
  if (Table.Bytes == nullptr) {
    Print(u", not saved: %s\n", NotSavedReason(Table.Problem));
    return;
  }
  if (Table.Kind == TABLE_FACS) {
    Print(u", no checksum");
  } else if (Table.Kind == TABLE_RSDP) {
    PrintChecksum(u"checksum", Table.Bytes, sizeof(ACPI_RSDP_V1), RSDP_CHECKSUM_OFFSET);
    // The first checksum covers the 20-byte ACPI 1.0 part alone; a pointer of just that size ends
    // before the ExtendedChecksum field.
    if (Table.Length != sizeof(ACPI_RSDP_V1)) {
      PrintChecksum(u"extended checksum", Table.Bytes, Table.Length, RSDP_EXTENDED_CHECKSUM_OFFSET);
    }
  } else {
    PrintChecksum(u"checksum", Table.Bytes, Table.Length, TABLE_CHECKSUM_OFFSET);
  }
  CHAR16 Name[TABLE_FILE_NAME_LENGTH];
  TableFileName(Table, Name);
  Print(!Saving                ? u"\n"
        : BelongsInDump(Table) ? u": %s\n"
                               : u": %s only (the Windows product key: not in %s)\n",
        Name, ACPI_DUMP_FILE_NAME);
}
