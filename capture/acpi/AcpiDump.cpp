#include "capture/acpi/AcpiDump.h"

#include "acpi/Acpi.h"
#include "firmware/memory/Memory.h"

namespace {

constexpr UINT32 ACPI_MSDM_SIGNATURE = AcpiSignature("MSDM");
constexpr UINTN ROW_BYTES = 16;
// An offset's digits: at least 4, in a field of 8.
constexpr UINTN OFFSET_DIGITS = 4;
constexpr UINTN OFFSET_WIDTH = 8;
// A row: offset, ": ", three characters a byte, a blank, then one a byte.
constexpr UINTN HEX_COLUMN = OFFSET_WIDTH + 2;
constexpr UINTN ASCII_COLUMN = HEX_COLUMN + 3 * ROW_BYTES + 1;
// A row and what follows it: its line end and, behind the last, a blank
// line. A buffer that has no room for them is written out before the row.
constexpr UINTN ROW_MAX = ASCII_COLUMN + ROW_BYTES + 2;
// A header line and, behind a table of no rows, its two line ends take less.
static_assert(ROW_MAX >= SIGNATURE_LENGTH + 5 + 16 + 2);

VOID PutHex(UINT8 *Cursor, UINT64 Value, UINTN Digits) {
  while (Digits-- != 0) *Cursor++ = (UINT8)"0123456789ABCDEF"[(Value >> (4 * Digits)) & 0xF];
}

}  // namespace

bool BelongsInDump(const CAPTURED_TABLE &Table) {
  return Table.Bytes != nullptr &&
         (Table.Kind == TABLE_RSDP || ReadUnaligned32(Table.Bytes) != ACPI_MSDM_SIGNATURE);
}

VOID DumpTable(OUTPUT_BUFFER &Output, const CAPTURED_TABLE &Table) {
  ReserveOutput(Output, ROW_MAX);
  Put(Output, "%s @ 0x%016X", Table.Signature, Table.Address);
  // 64 bits wide: the last row of a table near 4 GiB would wrap a 32-bit offset.
  for (UINT64 Offset = 0; Offset < Table.Length; Offset += ROW_BYTES) {
    PutByte(Output, '\n');
    // Blanks first: what the row leaves out of them is its padding.
    UINT8 *Row = ReserveOutput(Output, ROW_MAX);
    __builtin_memset(Row, ' ', ASCII_COLUMN);
    // All eight digits, then blanks for the leading zeros beyond four.
    PutHex(Row, Offset, OFFSET_WIDTH);
    for (UINTN Index = 0; Index < OFFSET_WIDTH - OFFSET_DIGITS && Row[Index] == '0'; Index++) {
      Row[Index] = ' ';
    }
    Row[OFFSET_WIDTH] = ':';
    const UINT8 *Bytes = Table.Bytes + Offset;
    UINTN Count = Table.Length - Offset < ROW_BYTES ? (UINTN)(Table.Length - Offset) : ROW_BYTES;
    for (UINTN Index = 0; Index < Count; Index++) {
      PutHex(Row + HEX_COLUMN + 3 * Index, Bytes[Index], 2);
      Row[ASCII_COLUMN + Index] = Bytes[Index] >= 0x20 && Bytes[Index] <= 0x7E ? Bytes[Index] : '.';
    }
    Output.Used = Row + ASCII_COLUMN + Count - Output.Bytes;
  }
  // The last row's line end, and the blank line behind the table.
  Put(Output, "\n\n");
}
