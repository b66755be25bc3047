#include "tests/fuzz/model/FirmwareText.h"

#include "tests/fuzz/model/ConfigurationGuids.h"
#include "tests/fuzz/model/Text.h"

namespace {

constexpr UINT8 BIOS = 0;
constexpr UINT8 SYSTEM = 1;
constexpr size_t UUID_OFFSET = 8;
constexpr size_t UUID_BYTES = 16;

std::string Printable(const std::string &Raw) {
  std::string Text;
  for (unsigned char Character : Raw) Text += Character >= 0x20 && Character <= 0x7E ? (char)Character : '.';
  return Text;
}

// The string a structure's formatted area names at Offset.
std::string StringField(const MODEL_PUBLISHED *Smbios, UINT8 Type, size_t Offset) {
  SMBIOS_STRUCTURE Structure;
  std::string String;
  if (Smbios == nullptr || !FindSmbiosStructure(Smbios->Table, Type, Structure) ||
      Structure.Formatted <= Offset ||
      !SmbiosString(Smbios->Table, Structure, Smbios->Table[Structure.Offset + Offset], String)) {
    return "unknown";
  }
  return Printable(String);
}

// As dmidecode shows it: from SMBIOS 2.6 on its first three fields are
// little-endian.
std::string SystemUuid(const MODEL_PUBLISHED *Smbios) {
  SMBIOS_STRUCTURE Structure;
  if (Smbios == nullptr || !FindSmbiosStructure(Smbios->Table, SYSTEM, Structure) ||
      Structure.Formatted < UUID_OFFSET + UUID_BYTES) {
    return "unknown";
  }
  const UINT8 *Raw = Smbios->Table.data() + Structure.Offset + UUID_OFFSET;
  // dmidecode reads 2.31 and 2.33, versions some firmware states, as 2.3.
  UINT32 Version = (UINT32)(Smbios->Major << 8 | Smbios->Minor);
  if (Version == 0x021F || Version == 0x0221) Version = 0x0203;
  bool Mixed = Version >= 0x0206;
  const size_t Order[UUID_BYTES] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string Text;
  for (size_t Index = 0; Index < UUID_BYTES; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) Text += '-';
    Text += Format("%02x", Raw[Mixed ? Order[Index] : Index]);
  }
  return Text;
}

}  // namespace

std::string FirmwareText(const FIRMWARE_FACTS &Facts, const std::vector<MODEL_PUBLISHED> &Published) {
  std::string Vendor;
  for (const CHAR16 *At = Facts.Vendor; At != nullptr && *At != 0; At++) {
    Vendor += *At >= 0x20 && *At <= 0x7E ? (char)*At : '?';
  }
  if (Facts.Vendor == nullptr) Vendor = "unknown";
  const EFI_TIME &Time = Facts.Time;
  std::string Clock = Facts.HasClock ? Format("%04u-%02u-%02u %02u:%02u:%02u", Time.Year, Time.Month,
                                              Time.Day, Time.Hour, Time.Minute, Time.Second)
                                     : "unknown";
  const MODEL_PUBLISHED *Smbios = Published[MODEL_SMBIOS_64].Saved()   ? &Published[MODEL_SMBIOS_64]
                                  : Published[MODEL_SMBIOS_32].Saved() ? &Published[MODEL_SMBIOS_32]
                                                                       : nullptr;
  std::string Text = "Firmware vendor: " + Vendor + "\n" +
                     Format("Firmware revision: 0x%08X\n", Facts.FirmwareRevision) +
                     Format("UEFI revision: %u.%02u\n", Facts.UefiRevision >> 16, Facts.UefiRevision & 0xFFFF) +
                     "Capture time: " + Clock + "\n" +
                     "BIOS vendor: " + StringField(Smbios, BIOS, 4) + "\n" +
                     "BIOS version: " + StringField(Smbios, BIOS, 5) + "\n" +
                     "BIOS release date: " + StringField(Smbios, BIOS, 8) + "\n" +
                     "System manufacturer: " + StringField(Smbios, SYSTEM, 4) + "\n" +
                     "System product name: " + StringField(Smbios, SYSTEM, 5) + "\n" +
                     "System version: " + StringField(Smbios, SYSTEM, 6) + "\n" +
                     "System serial number: " + StringField(Smbios, SYSTEM, 7) + "\n" +
                     "System UUID: " + SystemUuid(Smbios) + "\n";
  for (const EFI_CONFIGURATION_TABLE &Entry : Facts.Entries) {
    size_t Known = KnownGuid(Entry.VendorGuid);
    Text += "Configuration table: " + GuidText(Entry.VendorGuid) +
            Format(" @ 0x%016llX", (unsigned long long)(UINTN)Entry.VendorTable) +
            (Known < KNOWN_GUID_COUNT ? std::string(" ") + KNOWN_GUIDS[Known].Name : std::string()) +
            "\n";
  }
  return Text;
}
