// The Secure Boot state a capture saves: the four mode variables, and each
// key database (PK, KEK, db, dbx, dbt, dbr) as NAME.esl, its bytes as
// GetVariable returns them, the signature lists efitools'
// sig-list-to-certs reads; secureboot.txt tells the modes and every
// signature of every database. All of it is read through GetVariable;
// nothing is written to the machine.
#pragma once
#include "capture/CaptureFolder.h"
#include "capture/LineEnd.h"
#include "capture/OutputBuffer.h"
#include "firmware/variables/Variable.h"

// SecureBoot, SetupMode, AuditMode and DeployedMode, then the databases.
constexpr UINTN SECURE_BOOT_MODES = 4;
constexpr UINTN SECURE_BOOT_VARIABLES = SECURE_BOOT_MODES + 6;

struct SECURE_BOOT {
  // Each variable as ReadVariable read it, and its status.
  VARIABLE_DATA Variables[SECURE_BOOT_VARIABLES];
  EFI_STATUS Status[SECURE_BOOT_VARIABLES];
};

VOID CollectSecureBoot(SECURE_BOOT &SecureBoot);
VOID FreeSecureBoot(SECURE_BOOT &SecureBoot);

// The console lines: the modes and secureboot.txt, then each database, dbt
// and dbr only where present; with Saving, each names its file. Firmware
// with none of the variables gets one line, and nothing is saved. Line is
// an empty buffer to form them in.
VOID PrintSecureBootLines(OUTPUT_BUFFER &Line, const SECURE_BOOT &SecureBoot, bool Saving);

// Saves secureboot.txt and each database read in Folder.
VOID SaveSecureBoot(CAPTURE_FOLDER &Folder, const SECURE_BOOT &SecureBoot);

// firmware.txt's line, "Secure Boot: " and the modes, starting with its LF
// as the lines before it leave the text.
VOID WriteSecureBootText(OUTPUT_BUFFER &Output, const SECURE_BOOT &SecureBoot);
