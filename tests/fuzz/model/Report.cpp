/*
 * Works out the text the ACPI report should print and the DSDTs it should save, by following the
 * tables in memory as far as the model may read them. From a configuration-table entry it goes to
 * the root pointer, then to the XSDT, its entries, and from a FADT to the DSDT. Text collects in
 * the last piece of the report; a DSDT to be saved closes that piece and opens a new one. A step
 * that meets unreadable memory returns early and keeps the lines already added.
 */
#include "tests/fuzz/model/Report.h"

#include <cstring>

#include "tests/fuzz/model/AcpiTables.h"
#include "tests/fuzz/model/Text.h"

namespace {

constexpr size_t HEADER_BYTES = 36;

// Table bytes as the report prints them: each widened as it is, up to the
// first zero.
std::u16string Name(const std::vector<UINT8> &Bytes, size_t Offset, size_t Count) {
  std::u16string Text;
  for (size_t Index = Offset; Index < Offset + Count && Bytes[Index] != 0; Index++) {
    Text += Bytes[Index];
  }
  return Text;
}

class REPORTER {
 public:
  REPORTER(const MEMORY_MODEL &Memory, REPORT_MODEL &Report) : Memory(Memory), Report(Report) {
    // Add writes to the last piece, so there must be one from the start. A report without a DSDT
    // to save stays this single piece.
    Report.Pieces.emplace_back();
  }

  void Add(const std::u16string &Text) { Report.Pieces.back().Lines += Text; }
  void Add(const std::string &Text) { Add(Wide(Text)); }

  void RootPointer(UINT64 Address) {
    Add(Format("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", (unsigned long long)Address));
    // The first 20 bytes are checked alone because the revision at offset 15 decides whether 36
    // are needed.
    if (!Memory.Readable(Address, 20)) return;
    UINT8 Revision = Memory.U8(Address + 15);
    size_t Size = Revision >= 2 ? 36 : 20;
    if (!Memory.Readable(Address, Size)) return;
    std::vector<UINT8> Raw = Memory.Read(Address, Size);
    // Bytes the world does not back come back as zeros, which must not be printed as the table's
    // values.
    if (Memory.Unknowable) return;
    UINT32 Length = Revision >= 2 ? Le32(Raw, 20) : 20;
    UINT64 Xsdt = Revision >= 2 ? Le64(Raw, 24) : 0;
    Add(u"Signature [" + Name(Raw, 0, 8) + u"]\r\n");
    Add(Format("Revision [%d]\r\n", Revision));
    Add(u"OEMID [" + Name(Raw, 9, 6) + u"]\r\n");
    Add(Format("RSDT address= [0x%X], Length=[0x%X]\r\n", Le32(Raw, 16), Length));
    Add(Format("XSDT address= [0x%llX]\r\n", (unsigned long long)Xsdt));
    if (Revision >= 2) WalkXsdt(Xsdt);
  }

 private:
  void WalkXsdt(UINT64 Address) {
    if (!Memory.Readable(Address, HEADER_BYTES)) return;
    std::vector<UINT8> Header = Memory.Read(Address, HEADER_BYTES);
    UINT32 Length = Le32(Header, 4);
    bool Whole = Length >= HEADER_BYTES;
    if (Whole && !Memory.Readable(Address, Length)) return;
    // A length of 52 gives (52 - 36) / 8 = 2 entries, and so does 59, as a part of an entry is not
    // counted. A length below 36 would wrap in the subtraction, so it counts as 0 entries, though
    // its signature and length are still printed.
    UINT32 Count = Whole ? (Length - (UINT32)HEADER_BYTES) / 8 : 0;
    Add(u"Sign [" + Name(Header, 0, 4) + u"]\r\n");
    Add(Format("length [%d]\r\nCounter [%d]\r\n", (INT32)Length, (INT32)Count));
    std::vector<UINT8> Entries = Memory.Read(Address + HEADER_BYTES, (UINT64)Count * 8);
    for (UINT32 Index = 0; Index < Count && !Memory.Unknowable; Index++) {
      UINT64 Entry = Le64(Entries, (size_t)Index * 8);
      bool Readable = Memory.Readable(Entry, HEADER_BYTES);
      // Four zeros make Name return an empty text, so an unreadable entry is listed as "[]" with
      // its address.
      std::vector<UINT8> Table =
          Readable ? Memory.Read(Entry, HEADER_BYTES) : std::vector<UINT8>(4, 0);
      Add(Format("%d: [", (INT32)Index));
      Add(Name(Table, 0, 4));
      Add(Format("] @[%llX]\r\n", (unsigned long long)Entry));
      if (Readable && std::memcmp(Table.data(), "FACP", 4) == 0) Dsdt(Entry, Le32(Table, 4));
    }
  }

  // A field of the FADT: 0 where its length does not hold it; false where
  // it does but the FADT cannot be read from its start to the field's end.
  bool Field(UINT64 Fadt, UINT32 Length, size_t Offset, size_t Size, UINT64 &Value) {
    Value = 0;
    if (Length < Offset + Size) return true;
    // The range is checked from the start of the FADT, though only the field's own bytes are read.
    if (!Memory.Readable(Fadt, Offset + Size)) return false;
    std::vector<UINT8> Bytes = Memory.Read(Fadt + Offset, Size);
    Value = Size == 4 ? Le32(Bytes, 0) : Le64(Bytes, 0);
    return true;
  }

  void Dsdt(UINT64 Fadt, UINT32 FadtLength) {
    UINT64 Address;
    if (!Field(Fadt, FadtLength, 40, 4, Address)) return;
    // The 64-bit address at offset 140 counts only when the 32-bit one at 40 is 0. A FADT of 116
    // bytes ends before 148, so Address stays 0; the line is then printed with 0 and the next
    // check returns.
    if (Address == 0 && !Field(Fadt, FadtLength, 140, 8, Address)) return;
    Add(Format("DSDT table @[%llX]\r\n", (unsigned long long)Address));
    if (!Memory.Readable(Address, HEADER_BYTES)) return;
    UINT32 Length = Memory.U32(Address + 4);
    if (Length < HEADER_BYTES || !Memory.Readable(Address, Length)) return;
    std::vector<UINT8> Table = Memory.Read(Address, Length);
    if (std::memcmp(Table.data(), "DSDT", 4) != 0) return;
    // The table goes with the text up to this point. The new piece takes what follows, so these
    // three steps must keep their order.
    Report.Pieces.back().Saves = true;
    Report.Pieces.back().Dsdt = Table;
    Report.Pieces.emplace_back();
  }

  const MEMORY_MODEL &Memory;
  REPORT_MODEL &Report;
};

}  // namespace

REPORT_MODEL ExpectedReport(const MEMORY_MODEL &Memory, const EFI_SYSTEM_TABLE &SystemTable) {
  REPORT_MODEL Report;
  REPORTER Reporter(Memory, Report);
  for (UINTN Index = 0; Index < SystemTable.NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = SystemTable.ConfigurationTable[Index];
    if (!IsAcpiGuid(Entry.VendorGuid)) continue;
    const EFI_GUID &Guid = Entry.VendorGuid;
    // The address printed is that of the entry itself within the configuration table, not of the
    // table it points to.
    Reporter.Add(
        Format("Found table:%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X @[0x%llX]\r\n",
               Guid.Data1, Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2],
               Guid.Data4[3], Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7],
               (unsigned long long)(UINTN)&Entry));
    Reporter.RootPointer((UINTN)Entry.VendorTable);
  }
  return Report;
}
