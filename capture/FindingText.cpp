#include "capture/FindingText.h"

namespace {

// Each finding's name, then the letter of its section and its text, in the
// order of FINDING: text in place of pointers, which would need relocating.
// A finding with no text of its own has the one before's, and one with no
// name the one before's name too. In a text, %b is a byte in hex, %x a
// number in hex, %a an address in 16 hex digits, %d a number in decimal and
// %t a memory type; %f names the FADT field of a FADT finding.
constexpr char TEXTS[] =
    "no-memory-map\0ithe memory map cannot be read, so no table's place is checked\0"
    "memory-reusable\0iin %t memory, which the OS may reuse\0"
    "memory-type\0hin %t memory, not ACPI or reserved memory\0"
    "memory-facs\0hin %t memory, not ACPI NVS\0"
    "memory-unmapped\0iits %x bytes lie in no region of the memory map\0"
    "memory-straddles\0iits %x bytes straddle regions of the memory map\0"
    "memory-unreadable\0iits %x bytes lie in %t memory\0"
    "memory-unreachable\0jits %x bytes lie beyond 4 GiB\0"
    "table-length\0cLength %x is short of its header\0"
    "checksum\0cchecksum %b wrong, %b expected\0"
    "oem-id\0cOEM ID has bytes that cannot be printed\0"
    "signature\0csignature has a byte other than A-Z, 0-9, _ or !\0"
    "oem-table-id\0cOEM table ID has bytes that cannot be printed\0"
    "rsdp-extended-checksum\0bextended checksum %b wrong, %b expected\0"
    "rsdp-revision\0krevision 0 under the ACPI 2.0 GUID\0"
    "rsdp-length\0brevision %d with Length %x, not 0x24\0"
    "rsdp-no-xsdt\0brevision %d with no XSDT address\0"
    "rsdp-rsdts-differ\0aits RSDT @ %a lists other tables than the ACPI 1.0 entry's @ %a\0"
    "rsdp-xsdts-differ\0aits XSDT @ %a lists other tables than the ACPI 1.0 entry's @ %a\0"
    "root-length\0dLength %x is not its header and whole %d-byte entries\0"
    "root-entry-zero\0dlists address 0\0"
    "root-entry-twice\0dlists a table again\0"
    "root-entry-unreadable\0dlists no readable table\0"
    "root-lists-dsdt\0dlists the DSDT, which only the FADT is to name\0"
    "root-lists-facs\0dlists the FACS, which only the FADT is to name\0"
    "root-tables-differ\0dlists other tables than the RSDT @ %a\0"
    "fadt-length\0fLength %x, short of the %x bytes of its revision\0"
    "fadt-dsdt\0f%f %x and X_%f %x differ\0"
    "fadt-facs\0f\0"
    "fadt-block\0f\0\0f\0\0f\0\0f\0\0f\0\0f\0\0f\0\0f\0"
    "no-fadt\0fno root table lists a FADT\0"
    "facs-alignment\0gnot on a 64-byte boundary\0"
    "facs-length\0gLength %x, under 64\0"
    "facs-signature\0gsignature is not FACS";

// By letter from 'a'. A root table's findings name the RSDT's, which the
// XSDT's follows; the checksum and the OEM ID name a table's, which a root
// pointer's comes before.
// Those from FIRST_UEFI_SECTION on are UEFI's, the others ACPI's in 5.2.
constexpr char SECTIONS[] = "5.2\0" "5.3\0" "6\0" "7\0" "8\0" "9\0" "10\0" "2.3\0" "7.2\0" "2.3.2\0" "4.6.1";
constexpr UINTN FIRST_UEFI_SECTION = 7;

// The FADT's fields that a finding names: the DSDT, the FACS and the eight
// register blocks.
constexpr char FADT_FIELDS[] =
    "DSDT\0FIRMWARE_CTRL\0PM1a_EVT_BLK\0PM1b_EVT_BLK\0PM1a_CNT_BLK\0PM1b_CNT_BLK\0PM2_CNT_BLK\0"
    "PM_TMR_BLK\0GPE0_BLK\0GPE1_BLK";

// By EFI_MEMORY_TYPE, then for MEMORY_READ_PROTECTED and MEMORY_NOT_WRITE_BACK.
constexpr char MEMORY_TYPES[] =
    "reserved\0loader code\0loader data\0boot-services code\0boot-services data\0"
    "runtime-services code\0runtime-services data\0conventional\0unusable\0ACPI reclaim\0"
    "ACPI NVS\0MMIO\0MMIO port\0PAL code\0persistent\0unaccepted\0read-protected\0uncached";
constexpr UINT64 KNOWN_MEMORY_TYPES = EfiUnacceptedMemoryType + 1;

constexpr UINTN Texts(const char *List, UINTN Size) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Size; Index++) Count += List[Index] == 0;
  return Count;
}
static_assert(Texts(TEXTS, sizeof(TEXTS)) == 2 * FINDING_NONE, "a name and a text for each");
static_assert(Texts(FADT_FIELDS, sizeof(FADT_FIELDS)) == FINDING_NO_FADT - FINDING_FADT_DSDT);
static_assert(Texts(MEMORY_TYPES, sizeof(MEMORY_TYPES)) == KNOWN_MEMORY_TYPES + 2);
static_assert(Texts(SECTIONS, sizeof(SECTIONS)) == 11 && FIRST_UEFI_SECTION < 11);
constexpr UINT32 HEX_2 = NumberForm(2, 16);

// The text at Index among the zero-ended texts of List.
const char *Nth(const char *List, UINTN Index) {
  for (; Index != 0; Index--) {
    while (*List++ != 0) {
    }
  }
  return List;
}

// "0x" and Value in hex, at least Form's digits.
VOID PutHex(OUTPUT_BUFFER &Output, UINT64 Value, UINT32 Form) {
  PutText(Output, "0x");
  PutNumber(Output, Value, Form);
}

// Kind's name, or with Text its text after the section's letter, in
// TEXTS: the first that is not empty from Kind's back.
const char *Record(UINTN Kind, bool Text) {
  const char *Found;
  while (*(Found = Nth(TEXTS, 2 * Kind + Text) + Text) == 0) Kind--;
  return Found;
}

}  // namespace

bool BeginFinding(FINDINGS &Findings, FINDING Kind, UINT64 First, UINT64 Second) {
  Findings.Count++;
  if (Findings.Output == nullptr) return false;
  OUTPUT_BUFFER &Output = *Findings.Output;
  PutText(Output, Record(Kind, false));
  const CAPTURED_TABLE *Table = Findings.Table;
  if (Table != nullptr) {
    PutByte(Output, ' ');
    for (UINTN Index = 0; Index < SIGNATURE_LENGTH; Index++) {
      PutByte(Output, Table->Kind == TABLE_RSDP ? "RSDP"[Index] : (UINT8)Table->Signature[Index]);
    }
    PutText(Output, " @ ");
    PutHex(Output, Table->Address, HEX_16);
  }
  PutText(Output, ": ");
  const UINT64 Values[] = {First, Second};
  const UINT64 *Value = Values;
  for (const char *Text = Record(Kind, true); *Text != 0; Text++) {
    if (*Text != '%') {
      PutByte(Output, *Text);
      continue;
    }
    char Form = *++Text;
    if (Form == 'f') {
      PutText(Output, Nth(FADT_FIELDS, Kind - FINDING_FADT_DSDT));
      continue;
    }
    UINT64 Shown = *Value++;
    if (Form == 'd') {
      PutNumber(Output, (UINT32)Shown, NumberForm(1, 10));
    } else if (Form != 't') {
      PutHex(Output, Shown, Form == 'b' ? HEX_2 : Form == 'a' ? HEX_16 : HEX);
    } else if (Shown >= KNOWN_MEMORY_TYPES && Shown < MEMORY_READ_PROTECTED) {
      PutText(Output, "type ");
      PutHex(Output, Shown, HEX);
    } else {
      PutText(Output, Nth(MEMORY_TYPES, (UINTN)(Shown < KNOWN_MEMORY_TYPES
                                                    ? Shown
                                                    : Shown - MEMORY_READ_PROTECTED +
                                                          KNOWN_MEMORY_TYPES)));
    }
  }
  return true;
}

VOID EndFinding(FINDINGS &Findings, FINDING Kind) {
  OUTPUT_BUFFER &Output = *Findings.Output;
  UINTN Section = (UINTN)(*Nth(TEXTS, 2 * Kind + 1) - 'a');
  const CAPTURED_TABLE *Table = Findings.Table;
  if (Kind >= FINDING_ROOT_LENGTH && Kind <= FINDING_ROOT_DIFFERS && Table->Kind == TABLE_XSDT) {
    Section++;
  }
  if ((Kind == FINDING_CHECKSUM || Kind == FINDING_OEM_ID) && Table->Kind == TABLE_RSDP) Section--;
  PutText(Output, Section < FIRST_UEFI_SECTION ? " (ACPI 6.5 5.2." : " (UEFI 2.10 ");
  PutText(Output, Nth(SECTIONS, Section));
  PutText(Output, ")\n");
}

VOID AddFinding(FINDINGS &Findings, FINDING Kind, UINT64 First, UINT64 Second) {
  if (BeginFinding(Findings, Kind, First, Second)) EndFinding(Findings, Kind);
}

VOID AddFinding(FINDINGS &Findings, FINDING Kind) { AddFinding(Findings, Kind, 0); }
