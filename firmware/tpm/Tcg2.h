// EFI_TCG2_PROTOCOL: the firmware's service for the TPM 2.0. The capture
// asks for the event log and the active banks, and sends the TPM commands
// that only read; the rest of the protocol (extending, changing the banks)
// stays unnamed.
#pragma once
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};

// The event log in the crypto-agile form, every digest of every active bank.
constexpr UINT32 EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

// The banks, by their hash algorithm: TPM_ALG_SHA1, TPM_ALG_SHA256,
// TPM_ALG_SHA384, TPM_ALG_SHA512 and TPM_ALG_SM3_256 in the order of these bits.
constexpr UINT32 EFI_TCG2_BOOT_HASH_ALG_SHA1 = 0x00000001;
constexpr UINT32 EFI_TCG2_BOOT_HASH_ALG_SHA256 = 0x00000002;
constexpr UINT32 EFI_TCG2_BOOT_HASH_ALG_SHA384 = 0x00000004;
constexpr UINT32 EFI_TCG2_BOOT_HASH_ALG_SHA512 = 0x00000008;
constexpr UINT32 EFI_TCG2_BOOT_HASH_ALG_SM3_256 = 0x00000010;

struct EFI_TCG2_PROTOCOL {
  VOID *GetCapability;
  // The log from its first event: Location, or 0 when there is none;
  // LastEntry, where its last event starts; Truncated, whether an event
  // did not fit.
  EFI_STATUS(EFIAPI *GetEventLog)(EFI_TCG2_PROTOCOL *This, UINT32 EventLogFormat,
                                  EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                  EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                                  BOOLEAN *EventLogTruncated);
  VOID *HashLogExtendEvent;
  // Sends a command to the TPM and waits for its answer, both in the TPM's
  // own big-endian form; the answer's size is in its header.
  EFI_STATUS(EFIAPI *SubmitCommand)(EFI_TCG2_PROTOCOL *This, UINT32 InputParameterBlockSize,
                                    UINT8 *InputParameterBlock, UINT32 OutputParameterBlockSize,
                                    UINT8 *OutputParameterBlock);
  // The banks the firmware extends, as bits of EFI_TCG2_BOOT_HASH_ALG_*.
  EFI_STATUS(EFIAPI *GetActivePcrBanks)(EFI_TCG2_PROTOCOL *This, UINT32 *ActivePcrBanks);
  VOID *SetActivePcrBanks;
  VOID *GetResultOfSetActivePcrBanks;
};
static_assert(OFFSET_OF(EFI_TCG2_PROTOCOL, GetEventLog) == ByWidth(4, 8));
static_assert(OFFSET_OF(EFI_TCG2_PROTOCOL, SubmitCommand) == ByWidth(12, 24));
static_assert(OFFSET_OF(EFI_TCG2_PROTOCOL, GetActivePcrBanks) == ByWidth(16, 32));
static_assert(sizeof(EFI_TCG2_PROTOCOL) == ByWidth(28, 56));
