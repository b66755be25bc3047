/*
 * Builds the whole of firmware.txt as one string from the facts of the run, the saved tables and
 * the lines the caller passes for the firmware's state. The SMBIOS values go through one chain: a
 * structure is found and checked for length, a field is turned into text, and an empty result
 * becomes "unknown". Serial number and UUID take one more step that puts the name of the saved
 * file in place of the value. The order of the lines is fixed, with the configuration-table
 * entries last.
 */
#include "tests/fuzz/model/FirmwareText.h"

#include "tests/fuzz/model/ConfigurationGuids.h"
#include "tests/fuzz/model/Text.h"

namespace {

constexpr UINT8 BIOS = 0;
constexpr UINT8 SYSTEM = 1;
constexpr size_t UUID_OFFSET = 8;
constexpr size_t UUID_BYTES = 16;
// The shortest structures dmidecode shows these values of.
constexpr size_t BIOS_SHORTEST = 0x12;
constexpr size_t SYSTEM_SHORTEST = 0x08;
constexpr size_t UUID_SHORTEST = 0x19;
constexpr const char *NOT_SPECIFIED = "Not Specified";
constexpr const char *BAD_INDEX = "<BAD INDEX>";

std::string Printable(const std::string &Raw) {
  std::string Text;
  for (unsigned char Character : Raw) {
    Text += Character >= 0x20 && Character <= 0x7E ? (char)Character : '.';
  }
  return Text;
}

// The first structure of Type, when dmidecode shows its values: its strings
// end within the table and it is no shorter than Shortest.
const UINT8 *Shown(const MODEL_PUBLISHED *Smbios, UINT8 Type, size_t Shortest) {
  SMBIOS_STRUCTURE Structure;
  size_t End;
  // FindSmbiosStructure must run first, since it fills Structure and End. A null Smbios ends the
  // test before its table is touched.
  if (Smbios == nullptr || !FindSmbiosStructure(Smbios->Table, Type, Structure, &End) ||
      End > Smbios->Table.size() || Structure.Formatted < Shortest) {
    return nullptr;
  }
  return Smbios->Table.data() + Structure.Offset;
}

// What dmidecode shows of the string a structure's formatted area names at
// Offset; "" where it shows nothing.
std::string StringField(const MODEL_PUBLISHED *Smbios, UINT8 Type, size_t Offset) {
  // The shortest length also bounds Offset. The BIOS fields asked for go up to offset 8, below
  // 0x12, and the system ones up to 7, below 0x08, so Structure[Offset] stays in the formatted
  // area. A new field at a higher offset needs that checked again.
  const UINT8 *Structure = Shown(Smbios, Type, Type == BIOS ? BIOS_SHORTEST : SYSTEM_SHORTEST);
  if (Structure == nullptr) return "";
  UINT8 Number = Structure[Offset];
  if (Number == 0) return NOT_SPECIFIED;
  SMBIOS_STRUCTURE Found{(size_t)(Structure - Smbios->Table.data()), Structure[1]};
  std::string String;
  if (!SmbiosString(Smbios->Table, Found, Number, String)) return BAD_INDEX;
  return Printable(String);
}

// Where a value that identifies the machine is: its file, or dmidecode's
// word when there is no value.
std::string InFile(const MODEL_PUBLISHED *Smbios, const std::string &Value) {
  // An empty value is what a null Smbios leads to, so this return also keeps the FileName call
  // below from a null pointer.
  if (Value.empty()) return "unknown";
  if (Value == NOT_SPECIFIED || Value == BAD_INDEX || Value == "Not Settable" ||
      Value == "Not Present") {
    return Value;
  }
  return std::string("in ") + Smbios->FileName();
}

// dmidecode's words for a UUID of all zeros and of all ones; "a UUID"
// otherwise, which firmware.txt does not give.
std::string SystemUuid(const MODEL_PUBLISHED *Smbios) {
  const UINT8 *Structure = Shown(Smbios, SYSTEM, UUID_SHORTEST);
  if (Structure == nullptr) return "";
  // One byte other than 0 clears Zeros and one other than 0xFF clears Ones. A mixed value leaves
  // both false and gives "a UUID", which InFile then replaces with the file's name.
  bool Zeros = true, Ones = true;
  for (size_t Index = 0; Index < UUID_BYTES; Index++) {
    Zeros &= Structure[UUID_OFFSET + Index] == 0;
    Ones &= Structure[UUID_OFFSET + Index] == 0xFF;
  }
  return Zeros ? "Not Settable" : Ones ? "Not Present" : "a UUID";
}

std::string Known(const std::string &Value) { return Value.empty() ? "unknown" : Value; }

}  // namespace

std::string FirmwareText(const FIRMWARE_FACTS &Facts,
                         const std::vector<MODEL_PUBLISHED> &Published,
                         const std::string &StateText) {
  std::string Vendor;
  for (const CHAR16 *At = Facts.Vendor; At != nullptr && *At != 0; At++) {
    Vendor += *At >= 0x20 && *At <= 0x7E ? (char)*At : '?';
  }
  // A null vendor gives "unknown", while one that is there but empty leaves the value blank.
  if (Facts.Vendor == nullptr) Vendor = "unknown";
  const EFI_TIME &Time = Facts.Time;
  std::string Clock = Facts.HasClock
                          ? Format("%04u-%02u-%02u %02u:%02u:%02u", Time.Year, Time.Month, Time.Day,
                                   Time.Hour, Time.Minute, Time.Second)
                          : "unknown";
  // Published must have elements at both indexes, whether or not those tables were saved.
  const MODEL_PUBLISHED *Smbios = Published[MODEL_SMBIOS_64].Saved()   ? &Published[MODEL_SMBIOS_64]
                                  : Published[MODEL_SMBIOS_32].Saved() ? &Published[MODEL_SMBIOS_32]
                                                                       : nullptr;
  // The UEFI revision holds the major number in its upper 16 bits and the minor in its lower:
  // 0x00020046 gives 2 and 0x46, which is 70, so "2.70". A minor of 5 prints as "05".
  std::string Text =
      "Firmware vendor: " + Vendor + "\n" +
      Format("Firmware revision: 0x%08X\n", Facts.FirmwareRevision) +
      Format("UEFI revision: %u.%02u\n", Facts.UefiRevision >> 16, Facts.UefiRevision & 0xFFFF) +
      "Capture time: " + Clock + "\n" + "BIOS vendor: " + Known(StringField(Smbios, BIOS, 4)) +
      "\n" + "BIOS version: " + Known(StringField(Smbios, BIOS, 5)) + "\n" +
      "BIOS release date: " + Known(StringField(Smbios, BIOS, 8)) + "\n" +
      "System manufacturer: " + Known(StringField(Smbios, SYSTEM, 4)) + "\n" +
      "System product name: " + Known(StringField(Smbios, SYSTEM, 5)) + "\n" +
      "System version: " + Known(StringField(Smbios, SYSTEM, 6)) + "\n" +
      "System serial number: " + InFile(Smbios, StringField(Smbios, SYSTEM, 7)) + "\n" +
      "System UUID: " + InFile(Smbios, SystemUuid(Smbios)) + "\n" + StateText;
  for (const EFI_CONFIGURATION_TABLE &Entry : Facts.Entries) {
    // This index hides the function Known inside the loop. KNOWN_GUID_COUNT means no name is added
    // after the address.
    size_t Known = KnownGuid(Entry.VendorGuid);
    Text +=
        "Configuration table: " + GuidText(Entry.VendorGuid) +
        Format(" @ 0x%016llX", (unsigned long long)(UINTN)Entry.VendorTable) +
        (Known < KNOWN_GUID_COUNT ? std::string(" ") + KNOWN_GUIDS[Known].Name : std::string()) +
        "\n";
  }
  return Text;
}
