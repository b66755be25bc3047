// boot.txt: the boot manager's variables in the form efibootmgr -v prints
// them, each device path as the firmware's own EFI_DEVICE_PATH_TO_TEXT_
// PROTOCOL renders it (the shell's rendering, not efibootmgr's), in hex
// where it has none or the path is broken. Descriptions name disks by
// their serial numbers: the file identifies the machine.
#pragma once
#include "capture/OutputBuffer.h"
#include "firmware/DevicePathToText.h"
#include "firmware/Uefi.h"
#include "firmware/variables/Variable.h"

// The boot manager's settings, in the order efibootmgr prints them.
enum BOOT_SETTING : UINT8 { BOOT_NEXT, BOOT_CURRENT, BOOT_TIMEOUT, BOOT_ORDER, BOOT_SETTINGS };

// Boot0000 to BootFFFF.
constexpr UINTN BOOT_OPTION_NUMBERS = 0x10000;

struct BOOT_ENTRIES {
  // How the walk through the variables' names ended, EFI_SUCCESS when at
  // their end; NoService where it could not start, EFI_UNSUPPORTED at once.
  EFI_STATUS Status;
  bool NoService;
  EFI_STATUS SettingStatus[BOOT_SETTINGS];
  VARIABLE_DATA Settings[BOOT_SETTINGS];
  // The numbers of the options listed, bit N of byte N / 8 for BootNNNN,
  // in pool memory; null when there are none. Count of them.
  UINT8 *Numbers;
  UINTN Count;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText;  // null when the firmware has none
};

// Reads the settings and finds every Boot#### variable (four upper-case
// hex digits, under EFI_GLOBAL_VARIABLE) that GetNextVariableName lists,
// each once; the options themselves are read as boot.txt is written.
VOID CollectBootEntries(BOOT_ENTRIES &Boot);
VOID FreeBootEntries(BOOT_ENTRIES &Boot);

// Whether there is anything for boot.txt: a setting or an option.
bool HasBootEntries(const BOOT_ENTRIES &Boot);

// The console line, naming boot.txt with Saving, formed in the empty
// buffer Line; firmware.txt's line.
VOID PrintBootLine(OUTPUT_BUFFER &Line, const BOOT_ENTRIES &Boot, bool Saving);
VOID WriteBootFirmwareText(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot);

// boot.txt's text. Characters beyond ASCII are written in UTF-8, as
// efibootmgr writes them; control characters and surrogate halves as '?',
// so that each entry stays one line.
VOID WriteBootEntries(OUTPUT_BUFFER &Output, const BOOT_ENTRIES &Boot);
