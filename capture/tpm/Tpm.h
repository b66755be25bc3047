// What a capture saves of the TPM, through the firmware's EFI_TCG2_PROTOCOL:
// the event log as GetEventLog hands it over, in the crypto-agile form
// Linux gives as binary_bios_measurements (tpm-eventlog.bin, which
// tpm2_eventlog reads), and PCRs 0-23 of every active bank, read with
// TPM2_PCR_Read, as tpm2_pcrread prints them (tpm-pcrs.txt). Both are
// read one right after the other: the PCRs agree with the log only while
// nothing extends them, and firmware does when an application returns.
// Nothing is extended, no bank changed, no key read.
#pragma once
#include "capture/CaptureFolder.h"
#include "capture/LineEnd.h"
#include "capture/OutputBuffer.h"
#include "capture/tpm/TpmCommand.h"
#include "firmware/Uefi.h"
#include "firmware/tpm/Tcg2.h"

struct TPM_CAPTURE {
  EFI_TCG2_PROTOCOL *Protocol;  // null when the firmware has none
  // The log where GetEventLog puts it, 0 when it gives none; the Length
  // bytes saved of it, whole events from the first, or null.
  UINT64 LogAddress;
  const UINT8 *Log;
  UINTN LogLength;
  UINT32 Events;
  bool Truncated;
  // Why the log is not saved, or once saved why what follows is not, with
  // the status for a reason that takes one.
  REASON LogProblem;
  UINT64 LogDetail;
  // The banks GetActivePcrBanks names, bit B for bank B of TpmCommand.h,
  // where it answered.
  UINT32 Banks;
  bool BanksKnown;
  // The PCRs read of each, and PCR N of bank B at Values + (B * TPM_PCRS +
  // N) * TPM_MAX_DIGEST, in pool memory. Values is null unless every bank
  // was read, and PcrProblem then says why, with PcrDetail for a reason
  // that takes one.
  UINT32 Read[TPM_BANK_KINDS];
  UINT8 *Values;
  REASON PcrProblem;
  UINT64 PcrDetail;
  // The TPM's properties from TPM_PT_MANUFACTURER on, each whose bit is
  // set in Found, for firmware.txt.
  UINT32 Properties[TPM_PROPERTIES];
  UINT32 Found;
};

// Reads what the firmware's TCG2 protocol offers: the active banks, then
// the log and the PCRs back to back, then the TPM's properties.
VOID CollectTpm(TPM_CAPTURE &Tpm);
VOID FreeTpm(TPM_CAPTURE &Tpm);

// The console lines, naming the files with Saving, formed in the empty
// buffer Line.
VOID PrintTpmLines(OUTPUT_BUFFER &Line, const TPM_CAPTURE &Tpm, bool Saving);

// Saves tpm-eventlog.bin and tpm-pcrs.txt, what there is of them.
VOID SaveTpmFiles(CAPTURE_FOLDER &Folder, const TPM_CAPTURE &Tpm);

// firmware.txt's lines on the TPM, each after a line end: its manufacturer,
// its firmware version and its active banks.
VOID WriteTpmText(OUTPUT_BUFFER &Output, const TPM_CAPTURE &Tpm);
