#include "capture/memory/MemoryLine.h"

#include "firmware/Architecture.h"

namespace {

// The kernel's names of the types it knows, each padded to TYPE_WIDTH.
constexpr UINTN TYPE_WIDTH = 12;
UNPADDED constexpr char TYPE_NAMES[] =
    "Reserved    Loader Code Loader Data Boot Code   Boot Data   Runtime Code"
    "Runtime DataConventionalUnusable    ACPI ReclaimACPI Mem NVSMMIO        "
    "MMIO Port   PAL Code    Persistent  ";
// Unaccepted memory, type 15, is one it does not know.
constexpr UINT32 NAMED_TYPES = EfiPersistentMemory + 1;
static_assert(sizeof(TYPE_NAMES) == NAMED_TYPES * TYPE_WIDTH + 1);

// The columns with every name in them, and the bit each shows: a column
// whose bit is clear is blanked.
UNPADDED constexpr char COLUMNS[] = "|RUN|HP|MR|CC|SP|NV|XP|RP|WP|RO|UCE|WB|WT|WC|UC]";
constexpr UINTN COLUMNS_LENGTH = sizeof(COLUMNS) - 1;
constexpr UINT8 COLUMN_BITS[] = {63, 20, 16, 19, 18, 15, 14, 13, 12, 17, 4, 3, 2, 1, 0};
constexpr UINT64 ColumnMask() {
  UINT64 Mask = 0;
  for (UINT8 Bit : COLUMN_BITS) Mask |= 1ULL << Bit;
  return Mask;
}
static_assert(ColumnMask() ==
              (EFI_MEMORY_RUNTIME | EFI_MEMORY_HOT_PLUGGABLE | EFI_MEMORY_MORE_RELIABLE |
               EFI_MEMORY_CPU_CRYPTO | EFI_MEMORY_SP | EFI_MEMORY_NV | EFI_MEMORY_XP |
               EFI_MEMORY_RP | EFI_MEMORY_WP | EFI_MEMORY_RO | EFI_MEMORY_UCE | EFI_MEMORY_WB |
               EFI_MEMORY_WT | EFI_MEMORY_WC | EFI_MEMORY_UC));

// The kernel forms the bracketed part in 64 bytes: a type number of ten
// digits cuts off its closing bracket.
constexpr UINTN BRACKET_LIMIT = 63;
// A line's most: "mem", 20 digits, ": ", the bracket, " range=[0x", two
// addresses, "] (", 20 digits, "MB)" and the line end.
constexpr UINTN LINE_LIMIT = 3 + 20 + 2 + BRACKET_LIMIT + 10 + 16 + 3 + 16 + 3 + 20 + 4;
static_assert(LINE_LIMIT < 256 && 1 + TYPE_WIDTH + COLUMNS_LENGTH <= BRACKET_LIMIT);

}  // namespace

VOID PutMemoryColumns(OUTPUT_BUFFER &Output) {
  for (UINTN Index = 0; Index < COLUMNS_LENGTH - 1; Index++) {
    PutByte(Output, COLUMNS[Index] == '|' ? ' ' : COLUMNS[Index]);
  }
}

VOID PutMemoryLine(OUTPUT_BUFFER &Output, UINTN Index, const EFI_MEMORY_DESCRIPTOR &Descriptor) {
  // The whole line stays in the buffer, so that its bracket can be cut.
  ReserveOutput(Output, LINE_LIMIT);
  Put(Output, "mem%02d: [", Index);
  UINTN Bracket = Output.Used - 1;
  if (Descriptor.Type < NAMED_TYPES) {
    __builtin_memcpy(Output.Bytes + Output.Used, TYPE_NAMES + Descriptor.Type * TYPE_WIDTH,
                     TYPE_WIDTH);
    Output.Used += TYPE_WIDTH;
  } else {
    Put(Output, "type=%d", Descriptor.Type);
  }
  UINT64 Attribute = Descriptor.Attribute;
  if ((Attribute & ~ColumnMask()) != 0) {
    Put(Output, "|attr=0x%016x]", Attribute);
  } else {
    UINT8 *Columns = Output.Bytes + Output.Used;
    __builtin_memcpy(Columns, COLUMNS, COLUMNS_LENGTH);
    UINTN Column = 0;
    for (UINTN At = 1; At < COLUMNS_LENGTH - 1; At++) {
      if (Columns[At] == '|') {
        Column++;
      } else if ((Attribute >> COLUMN_BITS[Column] & 1) == 0) {
        Columns[At] = ' ';
      }
    }
    Output.Used += COLUMNS_LENGTH;
  }
  if (Output.Used - Bracket > BRACKET_LIMIT) Output.Used = Bracket + BRACKET_LIMIT;

  UINT64 Size = Descriptor.NumberOfPages * EFI_PAGE_SIZE;
  Put(Output, " range=[0x%016x-0x%016x] (%dMB)\n", Descriptor.PhysicalStart,
      Descriptor.PhysicalStart + Size - 1, Size >> 20);
}
