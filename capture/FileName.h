// The names of the files a capture writes. A table's signature is firmware
// data steering a path: only characters that name nothing but a plain file
// get into a name.
#pragma once
#include "capture/acpi/TableList.h"
#include "firmware/Uefi.h"

// The files whose names are fixed, in the order of FILE_NAMES: the SMBIOS
// tables' and the device tree's in the order of PUBLISHED_KIND.
enum CAPTURE_FILE : UINT8 {
  ACPI_DUMP_FILE,
  SMBIOS_FILE,
  SMBIOS3_FILE,
  DEVICE_TREE_FILE,
  MEMORY_MAP_FILE,
  MEMORY_ATTRIBUTES_FILE,
  EVENT_LOG_FILE,
  PCRS_FILE,
  SECURE_BOOT_TEXT_FILE,
  BOOT_FILE,
  FIRMWARE_TEXT_FILE,
};

// File's name, from one packed text: a string of its own for each name
// would be pointed at from every line and every creation of the file (on
// IA32 each pointer a relocation).
const char *CaptureFileName(CAPTURE_FILE File);

// Letters (in upper case), digits, '_', '-' and '!' (as in "ASF!") stand as
// they are; anything else (a path separator, '.', a blank, a control byte)
// becomes '_'. acpixtract names a table after these characters in lower
// case, and numbers the tables whose characters are the same.
char SignatureCharacter(UINT8 Byte);

// Numbers the table at Index, once read, after the saved tables before it
// whose name it shares (the first of them becomes 1), as acpixtract numbers
// the tables of one signature in the dump.
VOID NumberTable(TABLE_LIST &List, UINTN Index);

// The saved Table's name as acpixtract names it from the dump: its
// signature in lower case ("rsdp" for a root pointer), which goes into
// Base, its Number unless 0, ".dat"; as a format for Put of Base and the
// Number.
const char *TableFileName(const CAPTURED_TABLE &Table, char (&Base)[SIGNATURE_LENGTH + 1]);
