#include "capture/BootEntries.h"

#include "capture/FirmwareText.h"
#include "capture/LoadOption.h"
#include "firmware/Globals.h"
#include "firmware/Guid.h"
#include "firmware/Memory.h"

namespace {

constexpr char BOOT_LABEL[] = "Boot entries";
constexpr CHAR16 SETTING_NAMES[] = u"BootNext\0BootCurrent\0Timeout\0BootOrder";
constexpr CHAR16 OPTION_PREFIX[] = u"Boot";
constexpr UINTN PREFIX_LENGTH = 4;
constexpr UINTN NUMBER_DIGITS = 4;
static_assert(PREFIX_LENGTH * sizeof(CHAR16) == sizeof(UINT64));
// Boot0000 to BootFFFF.
constexpr UINTN OPTION_NUMBERS = 0x10000;
// A bound on the walk, for firmware that lists its names in a circle:
// machines keep a few hundred variables.
constexpr UINTN MAX_NAMES = 4096;
// Zeros behind the path the firmware renders: it reads each node's fields
// at their full size, and a node shorter than its kind's fields would take
// it past the copy.
constexpr UINTN PATH_PADDING = 64;
// Why an option cannot be shown whole, by its LOAD_OPTION_PROBLEM from
// LOAD_OPTION_SHORT on.
constexpr char PROBLEMS[] =
    "shorter than its header\0description not ended\0path list past its end\0"
    "node shorter than 4 bytes\0node past the path list\0no end node";

const CHAR16 *SettingName(UINTN Setting) {
  const CHAR16 *Name = SETTING_NAMES;
  for (; Setting != 0; Setting--) {
    while (*Name++ != 0) {
    }
  }
  return Name;
}

UINT16 Read16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | Bytes[1] << 8); }

// The option's number when Variable is a Boot#### variable; else beyond
// the numbers there are.
UINT32 OptionNumber(const VARIABLE_NAME &Variable) {
  const CHAR16 *Name = Variable.Name;
  // "Boot" as one 64-bit value, read whatever the alignment.
  if (ReadUnaligned64(Name) != ReadUnaligned64(OPTION_PREFIX) ||
      Name[PREFIX_LENGTH + NUMBER_DIGITS] != 0 ||
      !SameGuid(Variable.Guid, EFI_GLOBAL_VARIABLE)) {
    return OPTION_NUMBERS;
  }
  UINT32 Number = 0;
  for (UINTN Index = PREFIX_LENGTH; Index < PREFIX_LENGTH + NUMBER_DIGITS; Index++) {
    UINT32 Digit = Name[Index] - u'0';
    if (Digit > 9) {
      Digit = Name[Index] - u'A' + 10;
      if (Digit < 10 || Digit > 15) return OPTION_NUMBERS;
    }
    Number = Number << 4 | Digit;
  }
  return Number;
}

bool HasSetting(const BOOT_ENTRIES &Boot, BOOT_SETTING Setting) {
  return !EFI_ERROR(Boot.SettingStatus[Setting]);
}

// A setting of one UINT16, as efibootmgr takes it: of exactly two bytes.
bool HasValue(const BOOT_ENTRIES &Boot, BOOT_SETTING Setting) {
  return HasSetting(Boot, Setting) && Boot.Settings[Setting].Size == sizeof(UINT16);
}

VOID PutCharacter(OUTPUT_BUFFER &Output, UINT32 Character) {
  if (Character < 0xA0 || (Character >= 0xD800 && Character < 0xE000)) {
    PutByte(Output, Character >= 0x20 && Character < 0x7F ? (UINT8)Character : '?');
  } else if (Character < 0x800) {
    PutByte(Output, (UINT8)(0xC0 | Character >> 6));
    PutByte(Output, (UINT8)(0x80 | (Character & 0x3F)));
  } else {
    PutByte(Output, (UINT8)(0xE0 | Character >> 12));
    PutByte(Output, (UINT8)(0x80 | (Character >> 6 & 0x3F)));
    PutByte(Output, (UINT8)(0x80 | (Character & 0x3F)));
  }
}

VOID PutWide(OUTPUT_BUFFER &Output, const CHAR16 *Text) {
  while (*Text != 0) PutCharacter(Output, *Text++);
}

VOID PutHexBytes(OUTPUT_BUFFER &Output, const UINT8 *Bytes, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) PutNumber(Output, Bytes[Index], NumberForm(2, 16));
}

VOID PutStatus(OUTPUT_BUFFER &Output, EFI_STATUS Status) {
  PutText(Output, "unreadable, status 0x");
  PutNumber(Output, Status, HEX);
}

// The first path as the firmware renders it, from an aligned copy; false
// when it cannot.
bool PutPathText(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot, const LOAD_OPTION &Option) {
  if (Boot.ToText == nullptr || Boot.ToText->ConvertDevicePathToText == nullptr) return false;
  auto *Copy = static_cast<UINT8 *>(AllocatePool(Option.PathLength + PATH_PADDING));
  if (Copy == nullptr) return false;
  __builtin_memcpy(Copy, Option.Paths, Option.PathLength);
  ZeroMem(Copy + Option.PathLength, PATH_PADDING);
  CHAR16 *Text = Boot.ToText->ConvertDevicePathToText(
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Copy), false, false);
  FreePool(Copy);
  if (Text == nullptr) return false;
  PutWide(Output, Text);
  FreePool(Text);
  return true;
}

// Walks the variables' names and counts the Boot#### variables; reads
// each into Boot.Options, up to Room of them.
UINTN ListOptions(BOOT_ENTRIES &Boot, UINTN Room) {
  VARIABLE_NAME Variable;
  Variable.Name[0] = 0;
  EFI_STATUS Status = EFI_ABORTED;
  UINTN Found = 0;
  for (UINTN Listed = 0; Listed < MAX_NAMES; Listed++) {
    EFI_STATUS Next = NextVariableName(Variable);
    if (EFI_ERROR(Next)) {
      Status = Next;
      break;
    }
    UINT32 Number = OptionNumber(Variable);
    if (Number >= OPTION_NUMBERS) continue;
    if (Boot.Count < Room) {
      BOOT_OPTION &Option = Boot.Options[Boot.Count++];
      Option.Number = (UINT16)Number;
      Option.Status = ReadVariable(Variable.Name, EFI_GLOBAL_VARIABLE, Option.Variable);
    }
    Found++;
  }
  Boot.Status = Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  return Found;
}

// What the console line and firmware.txt say of the entries.
VOID PutBootFacts(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot) {
  if (Boot.Status == EFI_UNSUPPORTED) {
    PutText(Output, "the firmware has no variable service");
    return;
  }
  PutNumber(Output, Boot.Count, DECIMAL);
  PutText(Output, " Boot#### variables, ");
  if (HasSetting(Boot, BOOT_ORDER)) {
    PutText(Output, "BootOrder of ");
    PutNumber(Output, Boot.Settings[BOOT_ORDER].Size / sizeof(UINT16), DECIMAL);
  } else {
    PutText(Output, "no BootOrder");
  }
  if (HasValue(Boot, BOOT_CURRENT)) {
    PutText(Output, ", BootCurrent ");
    PutNumber(Output, Read16(Boot.Settings[BOOT_CURRENT].Bytes), HEX_4);
  } else {
    PutText(Output, ", no BootCurrent");
  }
  if (EFI_ERROR(Boot.Status)) {
    PutText(Output, ", variables listed up to status 0x");
    PutNumber(Output, Boot.Status, HEX);
  }
}

VOID PutOption(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot, const BOOT_OPTION &Option) {
  PutText(Output, "Boot");
  PutNumber(Output, Option.Number, HEX_4);
  if (EFI_ERROR(Option.Status)) {
    PutText(Output, ": ");
    PutStatus(Output, Option.Status);
    PutByte(Output, '\n');
    return;
  }
  const VARIABLE_DATA &Variable = Option.Variable;
  LOAD_OPTION Parsed;
  LOAD_OPTION_PROBLEM Problem = ParseLoadOption(Variable.Bytes, Variable.Size, Parsed);
  PutText(Output, (Parsed.Attributes & LOAD_OPTION_ACTIVE) != 0 ? "* " : "  ");
  for (UINTN Index = 0; Index < Parsed.DescriptionLength; Index++) {
    PutCharacter(Output, Read16(Parsed.Description + Index * sizeof(CHAR16)));
  }
  PutByte(Output, '\t');
  if (Problem != LOAD_OPTION_WELL_FORMED) {
    // What can be told apart: the path list, or without a description the whole option.
    bool Described = Problem > LOAD_OPTION_UNENDED_DESCRIPTION;
    PutHexBytes(Output, Described ? Parsed.Paths : Variable.Bytes,
                Described ? Parsed.PathsLength : Variable.Size);
    PutText(Output, " (malformed: ");
    const char *Why = PROBLEMS;
    for (UINTN Index = LOAD_OPTION_SHORT; Index < Problem; Index++) {
      while (*Why++ != 0) {
      }
    }
    PutText(Output, Why);
    PutText(Output, ")\n");
    return;
  }
  if (!PutPathText(Output, Boot, Parsed)) PutHexBytes(Output, Parsed.Paths, Parsed.PathLength);
  // What efibootmgr shows of the optional data: the bytes as ASCII.
  for (UINTN Index = 0; Index < Parsed.OptionalDataLength; Index++) {
    UINT8 Byte = Parsed.OptionalData[Index];
    PutByte(Output, Byte >= 0x20 && Byte <= 0x7E ? Byte : '.');
  }
  PutByte(Output, '\n');
}

}  // namespace

VOID CollectBootEntries(BOOT_ENTRIES &Boot) {
  Boot = {};
  for (UINTN Setting = 0; Setting < BOOT_SETTINGS; Setting++) {
    Boot.SettingStatus[Setting] =
        ReadVariable(SettingName(Setting), EFI_GLOBAL_VARIABLE, Boot.Settings[Setting]);
  }
  VOID *ToText = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, nullptr, &ToText))) {
    Boot.ToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(ToText);
  }
  // Once to count them, once to read them; the second walk may find more.
  UINTN Count = ListOptions(Boot, 0);
  if (Count == 0) return;
  Boot.Options = static_cast<BOOT_OPTION *>(AllocatePool(Count * sizeof(BOOT_OPTION)));
  if (Boot.Options == nullptr) {
    Boot.Status = EFI_OUT_OF_RESOURCES;
    return;
  }
  ListOptions(Boot, Count);
  // In the order of their numbers, as efibootmgr lists them.
  BOOT_OPTION *Options = Boot.Options;
  for (UINTN Sorted = 1; Sorted < Boot.Count; Sorted++) {
    for (UINTN At = Sorted; At != 0 && Options[At - 1].Number > Options[At].Number; At--) {
      BOOT_OPTION Swap = Options[At];
      Options[At] = Options[At - 1];
      Options[At - 1] = Swap;
    }
  }
  // Each once, though a firmware that goes round in circles lists it again.
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Boot.Count; Index++) {
    if (Kept != 0 && Options[Kept - 1].Number == Options[Index].Number) {
      FreePool(Options[Index].Variable.Bytes);
    } else {
      Options[Kept++] = Options[Index];
    }
  }
  Boot.Count = Kept;
}

VOID FreeBootEntries(BOOT_ENTRIES &Boot) {
  for (VARIABLE_DATA &Setting : Boot.Settings) FreePool(Setting.Bytes);
  for (UINTN Index = 0; Index < Boot.Count; Index++) FreePool(Boot.Options[Index].Variable.Bytes);
  FreePool(Boot.Options);
  Boot = {};
}

bool HasBootEntries(const BOOT_ENTRIES &Boot) {
  bool Any = Boot.Count != 0;
  for (EFI_STATUS Status : Boot.SettingStatus) Any |= Status != EFI_NOT_FOUND;
  return Boot.Status != EFI_UNSUPPORTED && Any;
}

VOID PrintBootLine(OUTPUT_BUFFER &Line, const BOOT_ENTRIES &Boot, bool Saving) {
  PutText(Line, BOOT_LABEL);
  if (Boot.Status == EFI_UNSUPPORTED) {
    PutText(Line, ", not saved: ");
  } else {
    PutText(Line, ", ");
  }
  PutBootFacts(Line, Boot);
  if (Boot.Status != EFI_UNSUPPORTED) {
    if (!HasBootEntries(Boot)) {
      PutText(Line, ", not saved: no boot variables");
    } else {
      PutFileName(Line, Saving, BOOT_FILE_NAME);
    }
  }
  PrintOutput(Line);
}

VOID WriteBootFirmwareText(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot) {
  PutFirmwareLabel(Output, BOOT_LABEL);
  PutBootFacts(Output, Boot);
}

VOID WriteBootEntries(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot) {
  for (UINTN Setting = 0; Setting < BOOT_SETTINGS; Setting++) {
    const VARIABLE_DATA &Variable = Boot.Settings[Setting];
    EFI_STATUS Status = Boot.SettingStatus[Setting];
    if (Status == EFI_NOT_FOUND) {
      if (Setting == BOOT_ORDER) {
        PutText(Output, "No BootOrder is set; firmware will attempt recovery\n");
      }
      continue;
    }
    // A value that is not one UINT16 is left out, as efibootmgr leaves it.
    if (!EFI_ERROR(Status) && Setting != BOOT_ORDER && Variable.Size != sizeof(UINT16)) continue;
    PutWide(Output, SettingName(Setting));
    PutText(Output, ": ");
    if (EFI_ERROR(Status)) {
      PutStatus(Output, Status);
    } else if (Setting == BOOT_ORDER) {
      for (UINTN Index = 0; Index < Variable.Size / sizeof(UINT16); Index++) {
        if (Index != 0) PutByte(Output, ',');
        PutNumber(Output, Read16(Variable.Bytes + Index * sizeof(UINT16)), HEX_4);
      }
    } else {
      PutNumber(Output, Read16(Variable.Bytes), Setting == BOOT_TIMEOUT ? DECIMAL : HEX_4);
      if (Setting == BOOT_TIMEOUT) PutText(Output, " seconds");
    }
    PutByte(Output, '\n');
  }
  for (UINTN Index = 0; Index < Boot.Count; Index++) PutOption(Output, Boot, Boot.Options[Index]);
}
