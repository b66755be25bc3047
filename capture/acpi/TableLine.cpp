/*
 * Builds the console line of one captured table in the caller's buffer and prints it when
 * complete. PrintTableLine appends the parts in order and calls PutChecksum for each checksum the
 * table's kind has. A table without bytes leaves early through PrintNotSaved, so PrintOutput is
 * reached only with bytes at hand.
 */
#include "capture/acpi/TableLine.h"

#include "acpi/Acpi.h"
#include "acpi/AcpiTables.h"
#include "capture/FileName.h"
#include "capture/LineEnd.h"
#include "capture/acpi/AcpiDump.h"
#include "firmware/Architecture.h"

namespace {

constexpr UINTN TABLE_CHECKSUM_OFFSET = OFFSET_OF(ACPI_DESCRIPTION_HEADER, Checksum);
constexpr UINTN RSDP_CHECKSUM_OFFSET = OFFSET_OF(ACPI_RSDP_V1, Checksum);
constexpr UINTN RSDP_EXTENDED_CHECKSUM_OFFSET = OFFSET_OF(ACPI_RSDP, ExtendedChecksum);
// In the order of CHECKSUM_KIND.
UNPADDED constexpr char CHECKSUM_NAMES[] = "checksum\0extended checksum\0intermediate checksum";

}  // namespace

VOID PutChecksum(OUTPUT_BUFFER &Line, CHECKSUM_KIND Kind, const UINT8 *Bytes, UINTN Length,
                 UINTN Offset) {
  // Offset must lie below Length, as the stored byte is read from there to compare.
  UINT8 Expected = AcpiChecksum(Bytes, Length, Offset);
  Put(Line, Bytes[Offset] == Expected ? ", %s 0x%02X right" : ", %s 0x%02X wrong, 0x%02X expected",
      NthText(CHECKSUM_NAMES, Kind), Bytes[Offset], Expected);
}

// Kept out of line, as the image's size asks (docs/image-size.md).
[[gnu::noinline]] VOID PrintTableLine(OUTPUT_BUFFER &Line, const CAPTURED_TABLE &Table,
                                      bool Saving) {
  Put(Line, "%s @ 0x%016X", Table.Kind == TABLE_RSDP ? "RSDP" : Table.Signature, Table.Address);
  if (Table.Problem != TABLE_HEADER_UNREADABLE) Put(Line, ", length 0x%X", Table.StatedLength);
  if (Table.StatedLength != Table.Length) {
    // Saving serves as the index, false 0 and true 1, so "read" has to stand before "saved".
    Put(Line, " wrong, 0x%X %s", Table.Length, NthText("read\0saved", Saving));
  }
  if (Table.Bytes == nullptr) {
    // The cast carries the number over unchanged, so each TABLE_PROBLEM that gets here must have
    // the value of its REASON.
    PrintNotSaved(Line, (REASON)Table.Problem);
    return;
  }
  if (Table.Kind == TABLE_FACS) {
    Put(Line, ", no checksum");
  } else if (Table.Kind == TABLE_RSDP) {
    PutChecksum(Line, CHECKSUM, Table.Bytes, sizeof(ACPI_RSDP_V1), RSDP_CHECKSUM_OFFSET);
    if (Table.Length != sizeof(ACPI_RSDP_V1)) {
      PutChecksum(Line, EXTENDED_CHECKSUM, Table.Bytes, Table.Length,
                  RSDP_EXTENDED_CHECKSUM_OFFSET);
    }
  } else {
    PutChecksum(Line, CHECKSUM, Table.Bytes, Table.Length, TABLE_CHECKSUM_OFFSET);
  }
  if (Saving) {
    char Base[SIGNATURE_LENGTH + 1];
    Put(Line, ": ");
    // The format itself comes from TableFileName, which also fills Base; Base goes in as a
    // pointer, so Put reads it only after that call has returned.
    Put(Line, TableFileName(Table, Base), Base, Table.Number);
    if (!BelongsInDump(Table)) {
      Put(Line, " only (the Windows product key: not in %s)", CaptureFileName(ACPI_DUMP_FILE));
    }
  }
  PrintOutput(Line);
}
