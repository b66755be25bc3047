#include "capture/tpm/Tpm.h"

#include "capture/tpm/EventLog.h"
#include "firmware/Protocol.h"
#include "firmware/memory/Memory.h"
#include "firmware/memory/MemoryMap.h"
#include "firmware/tpm/Tpm2.h"

namespace {

// A log is walked no further than this: real ones take a few KiB, and a
// walk through garbage stops at the first event that does not add up.
constexpr UINT64 EVENT_LOG_LIMIT = 0x1000000;

constexpr UINT32 FIRMWARE_VERSION_1 = TPM_PT_FIRMWARE_VERSION_1 - TPM_PT_MANUFACTURER;
constexpr UINT32 FIRMWARE_VERSIONS = 3u << FIRMWARE_VERSION_1;
static_assert(TPM_PT_FIRMWARE_VERSION_2 == TPM_PT_FIRMWARE_VERSION_1 + 1 &&
              FIRMWARE_VERSION_1 + 1 < TPM_PROPERTIES);
constexpr UINTN BANK_VALUES = TPM_PCRS * TPM_MAX_DIGEST;

// Why the walk stopped short of the last event, by its EVENT_LOG_PROBLEM.
constexpr REASON WALK_REASONS[] = {REASON_NONE, REASON_NO_SPEC_ID, REASON_BODY_UNREADABLE,
                                   REASON_UNKNOWN_ALGORITHM, REASON_PASSES_LAST};
static_assert(sizeof(WALK_REASONS) == EVENT_LOG_PASSES_LAST + 1);

VOID CollectLog(TPM_CAPTURE &Tpm) {
  EFI_PHYSICAL_ADDRESS Location = 0;
  EFI_PHYSICAL_ADDRESS Last = 0;
  BOOLEAN Truncated = 0;
  EFI_STATUS Status = Tpm.Protocol->GetEventLog(Tpm.Protocol, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                                                &Location, &Last, &Truncated);
  Tpm.LogProblem = REASON_STATUS;
  Tpm.LogDetail = Status;
  if (EFI_ERROR(Status)) return;
  Tpm.LogAddress = Location;
  Tpm.Truncated = Truncated != 0;
  // No TPM, or not even the log's Spec ID event.
  Tpm.LogProblem = REASON_EMPTY;
  if (Location == 0 || Last == 0) return;
  UINT64 Readable = ReadableLength(Location, EVENT_LOG_LIMIT);
  const auto *Log = static_cast<const UINT8 *>(ReadablePointer(Location, Readable));
  Tpm.LogProblem = REASON_HEADER_UNREADABLE;
  if (Log == nullptr) return;
  // A last event before the first makes an offset beyond any: the walk
  // then goes on until an event breaks.
  EVENT_LOG_WALK Walk;
  WalkEventLog(Log, (UINTN)Readable, Last - Location, Walk);
  Tpm.LogProblem = WALK_REASONS[Walk.Problem];
  if (Walk.Problem == EVENT_LOG_NO_SPEC_ID) return;
  Tpm.Log = Log;
  Tpm.LogLength = Walk.Length;
  Tpm.Events = Walk.Events;
}

// Sends the Size bytes of Command; REASON_NONE, or REASON_STATUS with the
// status in Detail.
REASON Submit(const TPM_CAPTURE &Tpm, const VOID *Command, UINT32 Size,
              UINT8 (&Answer)[TPM_ANSWER_SIZE], UINT64 &Detail) {
  // An answer the firmware claims but never writes reads as broken.
  ZeroMem(Answer, sizeof(Answer));
  EFI_STATUS Status = Tpm.Protocol->SubmitCommand(
      Tpm.Protocol, Size, static_cast<UINT8 *>(const_cast<VOID *>(Command)), sizeof(Answer), Answer);
  Detail = Status;
  return EFI_ERROR(Status) ? REASON_STATUS : REASON_NONE;
}

// PCRs 0-23 of every active bank, in as many calls as the TPM takes: each
// answer takes PCRs off what is left, and one that holds none ends the bank.
VOID ReadPcrs(TPM_CAPTURE &Tpm, UINT8 (&Answer)[TPM_ANSWER_SIZE]) {
  auto *Values = static_cast<UINT8 *>(AllocatePool(TPM_BANK_KINDS * BANK_VALUES));
  Tpm.PcrProblem = REASON_OUT_OF_MEMORY;
  if (Values == nullptr) return;
  Tpm.PcrProblem = REASON_NONE;
  for (UINT32 Bank = 0; Bank < TPM_BANK_KINDS; Bank++) {
    UINT32 Left = (Tpm.Banks >> Bank & 1) != 0 ? TPM_ALL_PCRS : 0;
    UINT32 Read = 1;
    while (Left != 0 && Read != 0 && Tpm.PcrProblem == REASON_NONE) {
      TPM2_PCR_READ_COMMAND Command = PcrReadCommand(Bank, Left);
      Tpm.PcrProblem = Submit(Tpm, &Command, sizeof(Command), Answer, Tpm.PcrDetail);
      if (Tpm.PcrProblem != REASON_NONE) break;
      UINT32 Code = ReadPcrAnswer(Answer, sizeof(Answer), Bank, Left, Values + Bank * BANK_VALUES, &Read);
      Tpm.PcrDetail = Code;
      Tpm.PcrProblem = Code == TPM_RC_SUCCESS      ? REASON_NONE
                       : Code == TPM_ANSWER_BROKEN ? REASON_ANSWER_BROKEN
                                                   : REASON_TPM_ERROR;
      Tpm.Read[Bank] |= Read;
      Left &= ~Read;
    }
  }
  if (Tpm.PcrProblem == REASON_NONE) {
    Tpm.Values = Values;
  } else {
    FreePool(Values);
  }
}

// As tpm2_pcrread prints them: each bank, then each PCR it keeps.
VOID WritePcrText(OUTPUT_BUFFER &Output, const TPM_CAPTURE &Tpm) {
  for (UINT32 Bank = 0; Bank < TPM_BANK_KINDS; Bank++) {
    if ((Tpm.Banks >> Bank & 1) == 0) continue;
    Put(Output, "  %s:\n", TpmBankName(Bank));
    for (UINT32 Pcr = 0; Pcr < TPM_PCRS; Pcr++) {
      if ((Tpm.Read[Bank] >> Pcr & 1) == 0) continue;
      Put(Output, Pcr < 10 ? "    %d : 0x" : "    %d: 0x", Pcr);
      const UINT8 *Value = Tpm.Values + Bank * BANK_VALUES + Pcr * TPM_MAX_DIGEST;
      for (UINT32 Byte = 0; Byte < TpmBankDigestSize(Bank); Byte++) {
        PutNumber(Output, Value[Byte], NumberForm(2, 16));
      }
      PutByte(Output, '\n');
    }
  }
}

}  // namespace

VOID CollectTpm(TPM_CAPTURE &Tpm) {
  ZeroMem(&Tpm, sizeof(Tpm));
  Tpm.Protocol = static_cast<EFI_TCG2_PROTOCOL *>(FindProtocol(EFI_TCG2_PROTOCOL_GUID));
  if (Tpm.Protocol == nullptr) return;
  UINT8 Answer[TPM_ANSWER_SIZE];
  // Asked for first, the banks leave the log and the PCRs to be read one
  // right after the other. Banks beyond those known are not read.
  UINT32 Banks = 0;
  EFI_STATUS Status = Tpm.Protocol->GetActivePcrBanks(Tpm.Protocol, &Banks);
  Tpm.PcrProblem = REASON_STATUS;
  Tpm.PcrDetail = Status;
  Tpm.BanksKnown = !EFI_ERROR(Status);
  if (Tpm.BanksKnown) Tpm.Banks = Banks & ((1u << TPM_BANK_KINDS) - 1);
  CollectLog(Tpm);
  if (Tpm.BanksKnown) ReadPcrs(Tpm, Answer);
  // Without them firmware.txt says "unknown".
  UINT64 Ignored;
  if (Submit(Tpm, &PROPERTIES_COMMAND, sizeof(PROPERTIES_COMMAND), Answer, Ignored) ==
      REASON_NONE) {
    ReadPropertiesAnswer(Answer, sizeof(Answer), TPM_PT_MANUFACTURER, TPM_PROPERTIES, Tpm.Properties,
                         &Tpm.Found);
  }
}

VOID FreeTpm(TPM_CAPTURE &Tpm) { FreePool(Tpm.Values); }

VOID PrintTpmLines(OUTPUT_BUFFER &Line, const TPM_CAPTURE &Tpm, bool Saving) {
  if (Tpm.Protocol == nullptr) {
    Put(Line, "TPM");
    PrintNotSaved(Line, REASON_NO_TCG2);
    return;
  }
  Put(Line, "TPM event log");
  if (Tpm.LogAddress != 0) Put(Line, " @ 0x%016X", Tpm.LogAddress);
  if (Tpm.Log != nullptr) Put(Line, ", length 0x%X, %d events", Tpm.LogLength, Tpm.Events);
  if (Tpm.Truncated) Put(Line, ", truncated");
  if (Tpm.Log == nullptr) {
    PrintNotSaved(Line, Tpm.LogProblem, Tpm.LogDetail);
  } else {
    if (Tpm.LogProblem != REASON_NONE) Put(Line, ", then broken: %s", ReasonText(Tpm.LogProblem));
    PrintSaved(Line, Saving, EVENT_LOG_FILE);
  }

  Put(Line, "TPM PCRs");
  if (Tpm.Values == nullptr) {
    PrintNotSaved(Line, Tpm.PcrProblem, Tpm.PcrDetail);
    return;
  }
  UINT32 Pcrs = 0;
  UINT32 Banks = 0;
  for (UINT32 Bank = 0; Bank < TPM_BANK_KINDS; Bank++) {
    for (UINT32 Pcr = 0; Pcr < TPM_PCRS; Pcr++) Pcrs += Tpm.Read[Bank] >> Pcr & 1;
    Banks += Tpm.Banks >> Bank & 1;
  }
  Put(Line, ", %d in %d banks", Pcrs, Banks);
  PrintSaved(Line, Saving, PCRS_FILE);
}

VOID SaveTpmFiles(CAPTURE_FOLDER &Folder, const TPM_CAPTURE &Tpm) {
  if (Tpm.Log != nullptr && CreateCaptureFile(Folder, EVENT_LOG_FILE)) {
    SaveCaptureFile(Folder, nullptr, 0, Tpm.Log, Tpm.LogLength);
  }
  if (Tpm.Values != nullptr && CreateCaptureFile(Folder, PCRS_FILE)) {
    WritePcrText(*Folder.Output, Tpm);
    FinishCaptureFile(Folder);
  }
}

VOID WriteTpmText(OUTPUT_BUFFER &Output, const TPM_CAPTURE &Tpm) {
  if (Tpm.Protocol == nullptr) {
    Put(Output, "\nTPM: none (%s)", ReasonText(REASON_NO_TCG2));
    return;
  }
  // Four characters, which a shorter name ends with zeros.
  Put(Output, "\nTPM manufacturer: ");
  if ((Tpm.Found & 1) == 0) Put(Output, "unknown");
  for (UINT32 Shift = 32; (Tpm.Found & 1) != 0 && Shift != 0; Shift -= 8) {
    auto Character = (UINT8)(Tpm.Properties[0] >> (Shift - 8));
    if (Character != 0) PutByte(Output, Character >= 0x20 && Character <= 0x7E ? Character : '.');
  }

  // Four numbers of 16 bits each, as vendors give the version.
  Put(Output, "\nTPM firmware version: ");
  const UINT32 *Version = Tpm.Properties + FIRMWARE_VERSION_1;
  if ((Tpm.Found & FIRMWARE_VERSIONS) == FIRMWARE_VERSIONS) {
    Put(Output, "%d.%d.%d.%d", Version[0] >> 16, Version[0] & 0xFFFF, Version[1] >> 16,
        Version[1] & 0xFFFF);
  } else {
    Put(Output, "unknown");
  }

  Put(Output, "\nTPM active banks: ");
  const char *Separator = "%s";
  for (UINT32 Bank = 0; Bank < TPM_BANK_KINDS; Bank++) {
    if ((Tpm.Banks >> Bank & 1) == 0) continue;
    Put(Output, Separator, TpmBankName(Bank));
    Separator = ", %s";
  }
  if (Tpm.Banks == 0) Put(Output, Tpm.BanksKnown ? "none" : "unknown");
}
