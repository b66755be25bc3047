#include "capture/boot/BootEntries.h"

#include "capture/FirmwareText.h"
#include "capture/LineEnd.h"
#include "capture/boot/LoadOption.h"
#include "firmware/Architecture.h"
#include "firmware/Guid.h"
#include "firmware/Protocol.h"
#include "firmware/memory/Memory.h"

namespace {

constexpr char BOOT_LABEL[] = "Boot entries";
UNPADDED constexpr CHAR16 SETTING_NAMES[] = u"BootNext\0BootCurrent\0Timeout\0BootOrder";
// "Boot" and four digits, and its zero.
constexpr CHAR16 OPTION_PREFIX[] = u"Boot";
constexpr UINTN PREFIX_LENGTH = 4;
constexpr UINTN NUMBER_DIGITS = 4;
constexpr UINTN OPTION_NAME_LENGTH = PREFIX_LENGTH + NUMBER_DIGITS + 1;
// A bound on the walk, for firmware that lists its names in a circle:
// machines keep a few hundred variables.
constexpr UINTN MAX_NAMES = 4096;
// Zeros behind the path the firmware renders: it reads each node's fields
// at their full size, and a node shorter than its kind's fields would take
// it past the copy.
constexpr UINTN PATH_PADDING = 64;
// Why an option cannot be shown whole, by its LOAD_OPTION_PROBLEM from
// LOAD_OPTION_SHORT on.
UNPADDED constexpr char PROBLEMS[] =
    "shorter than its header\0description not ended\0path list past its end\0"
    "node shorter than 4 bytes\0node past the path list\0no end node";

const CHAR16 *SettingName(UINTN Setting) { return NthText(SETTING_NAMES, Setting); }

UINT16 Read16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | Bytes[1] << 8); }

// The name of option Number, "Boot" and its four upper-case hex digits.
VOID OptionName(UINT32 Number, CHAR16 (&Name)[OPTION_NAME_LENGTH]) {
  __builtin_memcpy(Name, OPTION_PREFIX, PREFIX_LENGTH * sizeof(CHAR16));
  for (UINTN Index = 0; Index < NUMBER_DIGITS; Index++) {
    UINT32 Digit = Number >> (4 * (NUMBER_DIGITS - 1 - Index)) & 0xF;
    Name[PREFIX_LENGTH + Index] = (CHAR16)(Digit < 10 ? u'0' + Digit : u'A' + Digit - 10);
  }
  Name[PREFIX_LENGTH + NUMBER_DIGITS] = 0;
}

// The option's number when Variable is a Boot#### variable; else beyond
// the numbers there are. Its digits are taken as hex digits whatever they
// are: only a name that is what its number gives is an option's.
UINT32 OptionNumber(const VARIABLE_NAME &Variable) {
  const CHAR16 *Name = Variable.Name;
  UINT32 Number = 0;
  for (UINTN Index = PREFIX_LENGTH; Index < PREFIX_LENGTH + NUMBER_DIGITS && Name[Index] != 0;
       Index++) {
    UINT32 Digit = Name[Index] <= u'9' ? Name[Index] - u'0' : Name[Index] - u'A' + 10;
    Number = Number << 4 | (Digit & 0xF);
  }
  CHAR16 Option[OPTION_NAME_LENGTH];
  OptionName(Number, Option);
  for (UINTN Index = 0; Index < OPTION_NAME_LENGTH; Index++) {
    if (Name[Index] != Option[Index]) return BOOT_OPTION_NUMBERS;
  }
  return SameGuid(Variable.Guid, EFI_GLOBAL_VARIABLE) ? Number : BOOT_OPTION_NUMBERS;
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

// The CHAR16s at Text, at any alignment, up to their zero.
VOID PutWide(OUTPUT_BUFFER &Output, const UINT8 *Text) {
  for (; Read16(Text) != 0; Text += sizeof(CHAR16)) PutCharacter(Output, Read16(Text));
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
  PutWide(Output, reinterpret_cast<const UINT8 *>(Text));
  FreePool(Text);
  return true;
}

// What the console line and firmware.txt say of the entries.
VOID PutBootFacts(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot) {
  if (Boot.NoService) {
    Put(Output, "the firmware has no variable service");
    return;
  }
  Put(Output, "%d Boot#### variables, ", Boot.Count);
  // A setting that cannot be read holds no bytes.
  Put(Output, HasSetting(Boot, BOOT_ORDER) ? "BootOrder of %d" : "no BootOrder",
      Boot.Settings[BOOT_ORDER].Size / sizeof(UINT16));
  bool Current = HasValue(Boot, BOOT_CURRENT);
  Put(Output, Current ? ", BootCurrent %04X" : ", no BootCurrent",
      Current ? Read16(Boot.Settings[BOOT_CURRENT].Bytes) : 0);
  if (EFI_ERROR(Boot.Status)) Put(Output, ", variables listed up to status 0x%X", Boot.Status);
}

VOID PutOption(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot, UINT32 Number) {
  CHAR16 Name[OPTION_NAME_LENGTH];
  OptionName(Number, Name);
  VARIABLE_DATA Variable;
  EFI_STATUS Status = ReadVariable(Name, EFI_GLOBAL_VARIABLE, Variable);
  Put(Output, "%S", Name);
  if (EFI_ERROR(Status)) {
    Put(Output, ": unreadable, status 0x%X\n", Status);
    return;
  }
  LOAD_OPTION Parsed;
  LOAD_OPTION_PROBLEM Problem = ParseLoadOption(Variable.Bytes, Variable.Size, Parsed);
  Put(Output, (Parsed.Attributes & LOAD_OPTION_ACTIVE) != 0 ? "* " : "  ");
  // A description that does not end is none.
  if (Parsed.Description != nullptr) PutWide(Output, Parsed.Description);
  PutByte(Output, '\t');
  if (Problem != LOAD_OPTION_WELL_FORMED) {
    // What can be told apart: the path list, or without a description the whole option.
    bool Described = Problem > LOAD_OPTION_UNENDED_DESCRIPTION;
    PutHexBytes(Output, Described ? Parsed.Paths : Variable.Bytes,
                Described ? Parsed.PathsLength : Variable.Size, NumberForm(2, 16));
    Put(Output, " (malformed: %s)", NthText(PROBLEMS, Problem - LOAD_OPTION_SHORT));
  } else {
    if (!PutPathText(Output, Boot, Parsed)) {
      PutHexBytes(Output, Parsed.Paths, Parsed.PathLength, NumberForm(2, 16));
    }
    // What efibootmgr shows of the optional data: the bytes as ASCII.
    PutPrintable(Output, Parsed.OptionalData, Parsed.OptionalDataLength);
  }
  PutByte(Output, '\n');
  FreePool(Variable.Bytes);
}

}  // namespace

VOID CollectBootEntries(BOOT_ENTRIES &Boot) {
  Boot = {};
  for (UINTN Setting = 0; Setting < BOOT_SETTINGS; Setting++) {
    Boot.SettingStatus[Setting] =
        ReadVariable(SettingName(Setting), EFI_GLOBAL_VARIABLE, Boot.Settings[Setting]);
  }
  Boot.ToText = static_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(
      FindProtocol(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID));
  // A firmware that goes round in circles lists an option again: each
  // number is counted once, and boot.txt has them in their order, as
  // efibootmgr lists them.
  VARIABLE_NAME Variable;
  Variable.Name[0] = 0;
  Boot.Status = EFI_ABORTED;
  for (UINTN Listed = 0; Listed < MAX_NAMES; Listed++) {
    EFI_STATUS Next = NextVariableName(Variable);
    if (EFI_ERROR(Next)) {
      Boot.Status = Next == EFI_NOT_FOUND ? EFI_SUCCESS : Next;
      Boot.NoService = Listed == 0 && Next == EFI_UNSUPPORTED;
      break;
    }
    UINT32 Number = OptionNumber(Variable);
    if (Number >= BOOT_OPTION_NUMBERS) continue;
    if (Boot.Numbers == nullptr) {
      Boot.Numbers = static_cast<UINT8 *>(AllocatePool(BOOT_OPTION_NUMBERS / 8));
      if (Boot.Numbers == nullptr) {
        Boot.Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      ZeroMem(Boot.Numbers, BOOT_OPTION_NUMBERS / 8);
    }
    UINT8 Bit = (UINT8)(1 << Number % 8);
    Boot.Count += (Boot.Numbers[Number / 8] & Bit) == 0;
    Boot.Numbers[Number / 8] |= Bit;
  }
}

VOID FreeBootEntries(BOOT_ENTRIES &Boot) {
  for (VARIABLE_DATA &Setting : Boot.Settings) FreePool(Setting.Bytes);
  FreePool(Boot.Numbers);
}

bool HasBootEntries(const BOOT_ENTRIES &Boot) {
  bool Any = Boot.Count != 0;
  for (EFI_STATUS Status : Boot.SettingStatus) Any |= Status != EFI_NOT_FOUND;
  return !Boot.NoService && Any;
}

VOID PrintBootLine(OUTPUT_BUFFER &Line, const BOOT_ENTRIES &Boot, bool Saving) {
  Put(Line, Boot.NoService ? "%s, not saved: " : "%s, ", BOOT_LABEL);
  PutBootFacts(Line, Boot);
  if (Boot.NoService) {
    PrintOutput(Line);
  } else if (!HasBootEntries(Boot)) {
    PrintNotSaved(Line, REASON_NO_BOOT_VARIABLES);
  } else {
    PrintSaved(Line, Saving, BOOT_FILE);
  }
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
        Put(Output, "No BootOrder is set; firmware will attempt recovery\n");
      }
      continue;
    }
    // A value that is not one UINT16 is left out, as efibootmgr leaves it.
    if (!EFI_ERROR(Status) && Setting != BOOT_ORDER && Variable.Size != sizeof(UINT16)) continue;
    Put(Output, "%S: ", SettingName(Setting));
    if (EFI_ERROR(Status)) Put(Output, "unreadable, status 0x%X", Status);
    // One value, or BootOrder's list; one that cannot be read has none.
    for (UINTN Index = 0; Index < Variable.Size / sizeof(UINT16); Index++) {
      Put(Output, Index != 0 ? ",%04X" : Setting == BOOT_TIMEOUT ? "%d seconds" : "%04X",
          Read16(Variable.Bytes + Index * sizeof(UINT16)));
    }
    PutByte(Output, '\n');
  }
  for (UINT32 Number = 0; Boot.Numbers != nullptr && Number < BOOT_OPTION_NUMBERS; Number++) {
    if ((Boot.Numbers[Number / 8] >> Number % 8 & 1) != 0) PutOption(Output, Boot, Number);
  }
}
