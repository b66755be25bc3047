// boot.txt and its lines, by docs/memory-map-and-boot.md and the form
// efibootmgr 17 printed (the host tests hold it): the settings exactly,
// each Boot#### GetNextVariableName listed in the order of its number, its
// line by its form (the load-option reader has a fuzz target of its own).
#include "tests/fuzz/model/Compare.h"
#include "tests/fuzz/model/ConfigurationGuids.h"
#include "tests/fuzz/model/State.h"
#include "tests/fuzz/model/Text.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr const char *BOOT_FILE = "boot.txt";
constexpr const char *GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
// The order here is the order of the lines in boot.txt, and the indices below must match it.
constexpr const char16_t *SETTINGS[] = {u"BootNext", u"BootCurrent", u"Timeout", u"BootOrder"};
constexpr size_t BOOT_CURRENT = 1, TIMEOUT = 2, BOOT_ORDER = 3;

// The number of a boot option's name: Boot and four upper-case hex digits.
int OptionNumber(const std::u16string &Name) {
  // Returns -1 for any other name. Boot001A gives 1 * 16 + 10 = 26, while Boot001a is refused for
  // its lower-case digit.
  if (Name.size() != 8 || Name.compare(0, 4, u"Boot") != 0) return -1;
  int Number = 0;
  for (size_t Index = 4; Index < 8; Index++) {
    char16_t Digit = Name[Index];
    int Value = Digit >= u'0' && Digit <= u'9' ? Digit - u'0'
                : Digit >= u'A' && Digit <= u'F' ? Digit - u'A' + 10
                                                 : -1;
    if (Value < 0) return -1;
    Number = Number * 16 + Value;
  }
  return Number;
}

// Little-endian; the caller makes sure that At + 1 lies inside the data.
UINT16 Le16(const std::vector<UINT8> &Bytes, size_t At) {
  return (UINT16)(Bytes[At] | Bytes[At + 1] << 8);
}

}  // namespace

STATE_PART BootPart(const FuzzFirmware &World, const STATE_SERVICES &Services) {
  STATE_PART Part;
  if (Services.NoWalk) {
    Part.Saving = Part.NotSaving = "Boot entries, not saved: the firmware has no variable service\r\n";
    Part.FirmwareLines = "Boot entries: the firmware has no variable service\n";
    return Part;
  }
  const EFI_GUID Global = GuidFromText(GLOBAL);
  VARIABLE_READ Settings[4];
  bool Anything = false;
  for (size_t Index = 0; Index < 4; Index++) {
    Settings[Index] = ReadOf(World, Services, SETTINGS[Index], Global);
    // A setting that exists but cannot be read counts too, so its status still gets a file to
    // stand in.
    Anything |= Settings[Index].State != VARIABLE_READ::ABSENT;
  }
  // The set sorts by number and drops duplicates, whatever order the names were listed in. A
  // Boot#### name under another GUID is not counted.
  std::set<int> Numbers;
  for (const auto &[Name, Guid] : Services.Listed) {
    int Number = OptionNumber(Name);
    if (Number >= 0 && EqualGuids(Guid, Global)) Numbers.insert(Number);
  }
  Anything |= !Numbers.empty();
  const VARIABLE_READ &Order = Settings[BOOT_ORDER];
  const VARIABLE_READ &Current = Settings[BOOT_CURRENT];
  // The screen lines and firmware.txt share these facts. A BootCurrent that is not exactly two
  // bytes reads as "no BootCurrent", and an odd last byte of BootOrder is not counted.
  std::string Facts =
      Format("%zu Boot#### variables, ", Numbers.size()) +
      (Order.State == VARIABLE_READ::DATA ? Format("BootOrder of %zu", Order.Data.size() / 2)
                                          : std::string("no BootOrder")) +
      (Current.State == VARIABLE_READ::DATA && Current.Data.size() == 2
           ? Format(", BootCurrent %04X", Le16(Current.Data, 0))
           : std::string(", no BootCurrent")) +
      (EFI_ERROR(Services.WalkStatus)
           ? Format(", variables listed up to status 0x%llX", StatusValue(Services.WalkStatus))
           : std::string());
  Part.FirmwareLines = "Boot entries: " + Facts + "\n";
  if (!Anything) {
    Part.Saving = Part.NotSaving = "Boot entries, " + Facts + ", not saved: no boot variables\r\n";
    return Part;
  }
  Part.Saving = "Boot entries, " + Facts + ": " + BOOT_FILE + "\r\n";
  Part.NotSaving = "Boot entries, " + Facts + "\r\n";

  std::string Text;
  for (size_t Index = 0; Index < 4; Index++) {
    const VARIABLE_READ &Setting = Settings[Index];
    std::string Name = Narrow(SETTINGS[Index]);
    if (Setting.State == VARIABLE_READ::ABSENT) {
      // BootOrder is the one setting whose absence gets a line; the others are left out silently.
      if (Index == BOOT_ORDER) Text += "No BootOrder is set; firmware will attempt recovery\n";
    } else if (Setting.State == VARIABLE_READ::UNREADABLE) {
      Text += Name + Format(": unreadable, status 0x%llX\n", StatusValue(Setting.Status));
    } else if (Index == BOOT_ORDER) {
      Text += "BootOrder: ";
      // Needs both bytes of an entry: 01 00 03 00 05 gives "0001,0003" and the last byte is
      // dropped.
      for (size_t At = 0; At + 1 < Setting.Data.size(); At += 2) {
        Text += Format(At == 0 ? "%04X" : ",%04X", Le16(Setting.Data, At));
      }
      Text += "\n";
    } else if (Setting.Data.size() == 2) {
      // Timeout is shown in decimal, BootNext and BootCurrent as four hex digits. Data of another
      // size gives no line.
      Text += Name + Format(Index == TIMEOUT ? ": %u seconds\n" : ": %04X\n", Le16(Setting.Data, 0));
    }
  }
  for (int Number : Numbers) {
    std::string Name = Format("Boot%04X", Number);
    // A listed name is read separately, so it can still turn out unreadable or absent; an absent
    // one gets the loosest pattern below.
    VARIABLE_READ Option = ReadOf(World, Services, Wide(Name), Global);
    if (Option.State == VARIABLE_READ::UNREADABLE) {
      Text += Name + Format(": unreadable, status 0x%llX\n", StatusValue(Option.Status));
      continue;
    }
    // Active or not, a description, a tab and the path; no other control
    // character.
    std::string Marker = Option.Data.size() >= 6 ? ((Option.Data[0] & 1) != 0 ? "\\*" : " ")
                                                 : "[* ]";
    // Six bytes are a load option's attributes and path length, and bit 0 of the attributes means
    // active. With fewer, the pattern accepts either marker. The backslash before the star makes
    // it a literal in the regex.
    Text += PatternLine(Option.State == VARIABLE_READ::DATA
                            ? Name + Marker + " [^\\t\\x01-\\x1F]*\\t[^\\t\\x01-\\x1F]*"
                            : Name + ".*") +
            "\n";
  }
  EXPECTED_FILE File{BOOT_FILE, {Text.begin(), Text.end()}};
  // The option lines are patterns, not the file's bytes, so the file has to be compared line by
  // line.
  File.ByLines = true;
  Part.Files.push_back(File);
  return Part;
}
