/*
 * Follows ACPI tables breadth first through the modelled memory and renders what a capture of them
 * should show and save. CapturedTables starts from the configuration entries, has ReadTable fill
 * each table and LinksOf give the addresses to visit next, and calls NameFiles once the list is
 * complete. An empty Reason marks a table as saved, and the walk, the naming and both renderers go
 * by it. TableLine and AcpiDumpText work on the finished list, while SplitAcpiDump goes the other
 * way and parses a dump's text back into tables.
 */
#include "tests/fuzz/model/AcpiTables.h"

#include <cstring>
#include <deque>
#include <map>

#include "tests/fuzz/model/ConfigurationGuids.h"

namespace {

constexpr size_t RSDP_V1_BYTES = 20;
constexpr size_t RSDP_BYTES = 36;
constexpr size_t HEADER_BYTES = 36;
constexpr size_t FACS_HEADER_BYTES = 64;
// Setting one of these as Reason is what makes Saved() false; TableLine prints the same text after
// "not saved: ".
constexpr const char *HEADER_UNREADABLE = "header unreadable";
constexpr const char *SHORT = "length short of its header";
constexpr const char *BODY_UNREADABLE = "runs into unreadable memory";
constexpr const char *DUMP_NAME = "acpidump.txt";

// The match is on raw bytes and case-sensitive. Fewer than four bytes never match, which keeps
// memcmp inside the vector.
bool Signed(const std::vector<UINT8> &Bytes, const char *Signature) {
  return Bytes.size() >= 4 && std::memcmp(Bytes.data(), Signature, 4) == 0;
}

// Reads the table where the rule lets it, as the README has each kind read.
void ReadTable(const MEMORY_MODEL &Memory, MODEL_TABLE &Table) {
  UINT64 Address = Table.Address;
  if (Table.Kind == MODEL_RSDP) {
    Table.Signature = "RSDP";
    if (!Memory.Readable(Address, RSDP_V1_BYTES)) {
      Table.Reason = HEADER_UNREADABLE;
      return;
    }
    // Byte 15 is the revision. Below 2 the structure ends at 20 bytes and has no Length field, so
    // the fixed size stands in for it. LinksOf later tells this form by its size.
    if (Memory.U8(Address + 15) < 2) {
      Table.HasLength = true;
      Table.StatedLength = RSDP_V1_BYTES;
      Table.Bytes = Memory.Read(Address, RSDP_V1_BYTES);
      return;
    }
    if (!Memory.Readable(Address, RSDP_BYTES)) {
      Table.Reason = HEADER_UNREADABLE;
      return;
    }
    // Its 36 bytes lead on whatever its Length says; a wrong one saves those.
    Table.HasLength = true;
    Table.StatedLength = Memory.U32(Address + RSDP_V1_BYTES);
    // A stated length of 40 that is readable saves 40 bytes. One of 20, or one running into
    // unreadable memory, saves 36, and TableLine then reports the difference, as in "length 0x14
    // wrong, 0x24 saved".
    bool Whole = Table.StatedLength >= RSDP_BYTES && Memory.Readable(Address, Table.StatedLength);
    Table.Bytes = Memory.Read(Address, Whole ? Table.StatedLength : RSDP_BYTES);
    return;
  }
  size_t Header = Table.Kind == MODEL_FACS ? FACS_HEADER_BYTES : HEADER_BYTES;
  Table.Signature = "????";
  if (!Memory.Readable(Address, Header)) {
    Table.Reason = HEADER_UNREADABLE;
    return;
  }
  // The raw bytes are kept for the comparisons because SignatureText folds case: a table signed
  // "msdm" is shown as MSDM, yet RawMsdm stays false and it remains in the dump.
  std::vector<UINT8> Raw = Memory.Read(Address, 4);
  Table.Signature = SignatureText(Raw.data(), 4);
  Table.RawMsdm = Signed(Raw, "MSDM");
  // A FACS is a FACS however it is reached: its 64-byte header, no checksum,
  // nothing it leads to.
  if (Signed(Raw, "FACS") && Table.Kind != MODEL_FACS) {
    // The kind is changed in the table itself, so LinksOf and TableLine treat it as a FACS too.
    // The 36 bytes checked above do not cover its header, hence the second check for 64.
    Table.Kind = MODEL_FACS;
    Header = FACS_HEADER_BYTES;
    if (!Memory.Readable(Address, Header)) {
      Table.Reason = HEADER_UNREADABLE;
      return;
    }
  }
  // Set before the length is judged, so the line of a table that is too short or runs out of
  // memory still shows the length it states.
  Table.HasLength = true;
  Table.StatedLength = Memory.U32(Address + 4);
  // A length equal to the header is accepted as a table without a body. Anything saved below
  // therefore holds its whole header, which the checksum and link offsets count on.
  if (Table.StatedLength < Header) {
    Table.Reason = SHORT;
  } else if (!Memory.Readable(Address, Table.StatedLength)) {
    Table.Reason = BODY_UNREADABLE;
  } else {
    Table.Bytes = Memory.Read(Address, Table.StatedLength);
  }
}

// An address together with the kind it is to be read as, which comes from the field that names it
// and not from the bytes found there.
struct LINK {
  UINT64 Address;
  MODEL_TABLE_KIND Kind;
};

// What a saved table leads to, in the order the README gives.
std::vector<LINK> LinksOf(const MODEL_TABLE &Table) {
  std::vector<LINK> Links;
  const std::vector<UINT8> &Bytes = Table.Bytes;
  if (Table.Kind == MODEL_RSDP) {
    // A size above 20 means at least 36 bytes were saved, so the eight bytes at 24 are present.
    // The XSDT goes first and is visited before the RSDT.
    if (Bytes.size() > RSDP_V1_BYTES) Links.push_back({Le64(Bytes, 24), MODEL_XSDT});
    Links.push_back({Le32(Bytes, 16), MODEL_RSDT});
  } else if (Table.Kind == MODEL_XSDT || Table.Kind == MODEL_RSDT) {
    size_t Width = Table.Kind == MODEL_XSDT ? 8 : 4;
    // A partial entry at the end is dropped: an XSDT of 50 bytes gives one address, at 36 to 43,
    // and its last six bytes are ignored.
    for (size_t Offset = HEADER_BYTES; Offset + Width <= Bytes.size(); Offset += Width) {
      Links.push_back({Width == 8 ? Le64(Bytes, Offset) : Le32(Bytes, Offset), MODEL_LISTED});
    }
  } else if (Table.Kind == MODEL_LISTED && Signed(Bytes, "FACP")) {
    // X_DSDT, DSDT, X_FIRMWARE_CTRL, FIRMWARE_CTRL, each where the FADT's length holds it.
    const struct {
      // The 64-bit field precedes its 32-bit counterpart. Both are offered; Visit drops a zero and
      // an address already known. A FADT of 116 bytes holds neither 140 nor 132, so only the
      // fields at 40 and 36 lead on.
      size_t Offset, Width;
      MODEL_TABLE_KIND Kind;
    } Fields[] = {
        {140, 8, MODEL_LISTED}, {40, 4, MODEL_LISTED}, {132, 8, MODEL_FACS}, {36, 4, MODEL_FACS}};
    for (const auto &Field : Fields) {
      if (Field.Offset + Field.Width > Bytes.size()) continue;
      Links.push_back(
          {Field.Width == 8 ? Le64(Bytes, Field.Offset) : Le32(Bytes, Field.Offset), Field.Kind});
    }
  }
  return Links;
}

// acpixtract's names: the signature in lower case, "rsdp" for a root
// pointer, numbered from 1 where several saved tables share one.
void NameFiles(std::vector<MODEL_TABLE> &Tables) {
  // The map keeps pointers into Tables, so the vector must not grow while it is in use. Grouping
  // comes first because a name depends on the group's size: one SSDT becomes ssdt.dat, two become
  // ssdt1.dat and ssdt2.dat in the order found.
  std::map<std::string, std::vector<MODEL_TABLE *>> ByStem;
  for (MODEL_TABLE &Table : Tables) {
    if (!Table.Saved()) continue;
    std::string Stem = Table.Kind == MODEL_RSDP ? "rsdp" : Table.Signature;
    for (char &Character : Stem) Character = (char)std::tolower((unsigned char)Character);
    ByStem[Stem].push_back(&Table);
  }
  for (auto &[Stem, Group] : ByStem) {
    for (size_t Index = 0; Index < Group.size(); Index++) {
      Group[Index]->FileName =
          Stem + (Group.size() > 1 ? std::to_string(Index + 1) : std::string()) + ".dat";
    }
  }
}

}  // namespace

std::string SignatureText(const UINT8 *Bytes, size_t Count) {
  std::string Text;
  for (size_t Index = 0; Index < Count; Index++) {
    UINT8 Byte = Bytes[Index];
    // Folding comes before the test, so "a/b1" gives "A_B1". The result has as many characters as
    // there were bytes, zero bytes included.
    if (Byte >= 'a' && Byte <= 'z') Byte = (UINT8)(Byte - 'a' + 'A');
    bool Kept = (Byte >= 'A' && Byte <= 'Z') || (Byte >= '0' && Byte <= '9') || Byte == '_' ||
                Byte == '-' || Byte == '!';
    Text += Kept ? (char)Byte : '_';
  }
  return Text;
}

bool IsAcpiGuid(const EFI_GUID &Guid) {
  size_t Known = KnownGuid(Guid);
  return Known == FUZZ_ACPI10 || Known == FUZZ_ACPI20;
}

std::vector<MODEL_TABLE> CapturedTables(const MEMORY_MODEL &Memory,
                                        const std::vector<EFI_CONFIGURATION_TABLE> &Entries) {
  std::vector<MODEL_TABLE> Tables;
  // The first visit to an address fixes its place and kind; a later link to it under another kind
  // changes nothing. This also ends the walk when tables point back at each other.
  auto Visit = [&](UINT64 Address, MODEL_TABLE_KIND Kind) {
    if (Address == 0) return;
    for (const MODEL_TABLE &Known : Tables) {
      if (Known.Address == Address) return;
    }
    MODEL_TABLE Table;
    Table.Address = Address;
    Table.Kind = Kind;
    // This can move the vector's storage, so no reference into Tables may be held across a call of
    // Visit. The walk below uses an index for that reason, and LinksOf returns a list of its own.
    Tables.push_back(Table);
  };
  for (const EFI_CONFIGURATION_TABLE &Entry : Entries) {
    if (IsAcpiGuid(Entry.VendorGuid)) Visit((UINTN)Entry.VendorTable, MODEL_RSDP);
  }
  // Breadth first: what a table leads to comes after all found before it.
  for (size_t Index = 0; Index < Tables.size() && !Memory.Unknowable; Index++) {
    ReadTable(Memory, Tables[Index]);
    // Tested again after the read, so that a table whose read made the memory unknowable leads to
    // nothing.
    if (Memory.Unknowable) break;
    if (!Tables[Index].Saved()) continue;
    for (const LINK &Link : LinksOf(Tables[Index])) Visit(Link.Address, Link.Kind);
  }
  // Names must wait for the whole list: a second table of the same signature also changes the
  // first one's name.
  NameFiles(Tables);
  return Tables;
}

std::string TableLine(const MODEL_TABLE &Table, bool Saving) {
  std::string Line =
      Format("%s @ 0x%016llX", Table.Signature.c_str(), (unsigned long long)Table.Address);
  if (Table.HasLength) Line += Format(", length 0x%X", Table.StatedLength);
  // Only an RSDP can differ here, since the other kinds are saved at exactly their stated length.
  if (Table.HasLength && Table.Saved() && Table.Bytes.size() != Table.StatedLength) {
    Line += Format(" wrong, 0x%zX %s", Table.Bytes.size(), Saving ? "saved" : "read");
  }
  // Returns before the checksums and the file name, as a table that is not saved has neither bytes
  // nor a name.
  if (!Table.Saved()) return Line + ", not saved: " + Table.Reason + "\r\n";
  const UINT8 *Bytes = Table.Bytes.data();
  size_t Length = Table.Bytes.size();
  if (Table.Kind == MODEL_FACS) {
    Line += ", no checksum";
  } else if (Table.Kind == MODEL_RSDP) {
    // The first checksum covers the original 20 bytes and the extended one all that was saved. A
    // 20-byte RSDP has no byte 32, so it gets the first alone.
    Line += ChecksumText("checksum", Bytes, RSDP_V1_BYTES, 8);
    if (Length != RSDP_V1_BYTES) Line += ChecksumText("extended checksum", Bytes, Length, 32);
  } else {
    Line += ChecksumText("checksum", Bytes, Length, 9);
  }
  if (!Saving) return Line + "\r\n";
  Line += ": " + Table.FileName;
  if (!Table.InDump()) {
    Line += std::string(" only (the Windows product key: not in ") + DUMP_NAME + ")";
  }
  return Line + "\r\n";
}

std::string AcpiDumpText(const std::vector<MODEL_TABLE> &Tables) {
  std::string Text;
  for (const MODEL_TABLE &Table : Tables) {
    if (!Table.Saved() || !Table.InDump()) continue;
    // A root pointer's own signature is "RSD PTR ", so its first four bytes are written here, not
    // the "RSDP" of the screen.
    Text +=
        Format("%4.4s @ 0x%016llX\n", Table.Kind == MODEL_RSDP ? "RSD " : Table.Signature.c_str(),
               (unsigned long long)Table.Address);
    // Rows of "%8.4X: ", 16 times "%02X " (blanks for bytes past the end),
    // a blank and the bytes as ASCII, '.' for what is not printable.
    for (size_t Offset = 0; Offset < Table.Bytes.size(); Offset += 16) {
      // The 48 blanks are 16 columns of three, so a short last row keeps its text aligned. The
      // third byte of a row fills positions 6 and 7 and leaves 8 blank.
      std::string Hex(48, ' '), Ascii;
      for (size_t Index = Offset; Index < Offset + 16 && Index < Table.Bytes.size(); Index++) {
        UINT8 Byte = Table.Bytes[Index];
        Hex[3 * (Index - Offset)] = "0123456789ABCDEF"[Byte >> 4];
        Hex[3 * (Index - Offset) + 1] = "0123456789ABCDEF"[Byte & 0xF];
        Ascii += Byte >= 0x20 && Byte <= 0x7E ? (char)Byte : '.';
      }
      Text += Format("%8.4zX: ", Offset) + Hex + " " + Ascii + "\n";
    }
    // The blank line closes the table; SplitAcpiDump accepts a new header only after one.
    Text += "\n";
  }
  return Text;
}

bool SplitAcpiDump(const std::string &Text, std::vector<DUMPED_TABLE> &Tables,
                   std::string &Problem) {
  auto Hex = [](char Character) {
    return (Character >= '0' && Character <= '9') || (Character >= 'A' && Character <= 'F');
  };
  auto Value = [](const std::string &Digits) { return std::stoull(Digits, nullptr, 16); };
  // On a false return, Tables still holds what was parsed before the bad line.
  Tables.clear();
  bool InTable = false;
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) {
      Problem = "a last line without its line end";
      return false;
    }
    std::string Line = Text.substr(Start, End - Start);
    Start = End + 1;
    if (Line.empty()) {
      InTable = false;
      continue;
    }
    // "SSSS @ 0x" and 16 digits.
    if (!InTable && Line.size() == 25 && Line.compare(4, 5, " @ 0x") == 0) {
      bool Digits = true;
      // All 16 digits are checked before Value converts them; together they just fill a UINT64.
      for (size_t At = 9; At < 25; At++) Digits &= Hex(Line[At]);
      if (Digits) {
        Tables.push_back({Line.substr(0, 4), Value(Line.substr(9)), {}});
        InTable = true;
        continue;
      }
    }
    // Blanks, the offset, ": ", up to 16 "XX " and the text.
    size_t At = Line.find_first_not_of(' ');
    size_t Colon = Line.find(':');
    bool Row = InTable && At != std::string::npos && Colon != std::string::npos && Colon > At &&
               Line.compare(Colon, 2, ": ") == 0;
    // Row guards the loop, so an At or Colon that was not found is never used as an index.
    for (size_t Digit = At; Row && Digit < Colon; Digit++) Row &= Hex(Line[Digit]);
    if (!Row) {
      Problem = "a line of no table: " + Line;
      return false;
    }
    DUMPED_TABLE &Table = Tables.back();
    // Rows must follow on without gaps: after one full row the next has to state offset 10 in hex.
    // A short row can only be the last.
    if (Value(Line.substr(At, Colon - At)) != Table.Bytes.size()) {
      Problem = "a row at the wrong offset: " + Line;
      return false;
    }
    // The blanks that pad a short row end the loop. The limit of 16 keeps text that looks like hex
    // from being taken as bytes in a full row.
    for (size_t Byte = Colon + 2, Count = 0;
         Count < 16 && Byte + 3 <= Line.size() && Hex(Line[Byte]) && Hex(Line[Byte + 1]) &&
         Line[Byte + 2] == ' ';
         Byte += 3, Count++) {
      Table.Bytes.push_back((UINT8)Value(Line.substr(Byte, 2)));
    }
  }
  return true;
}
