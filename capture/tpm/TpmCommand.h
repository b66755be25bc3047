// The TPM 2.0 commands a capture sends, and the TPM's answers read back:
// plain procedures over bytes and a length, which take nothing an answer
// says on trust. The TPM answers a PCR read with a few values at a time and
// leaves out the PCRs a bank does not keep: each answer says which PCRs it
// holds.
#pragma once
#include "firmware/Uefi.h"
#include "firmware/tpm/Tpm2.h"

// The PCRs a capture reads, 0 to 23, as bits of a selection.
constexpr UINTN TPM_PCRS = 24;
constexpr UINT32 TPM_ALL_PCRS = (1u << TPM_PCRS) - 1;
// The banks, numbered as the bits of EFI_TCG2_BOOT_HASH_ALG_*, and the
// largest digest among them (SHA-512's).
constexpr UINTN TPM_BANK_KINDS = 5;
constexpr UINTN TPM_MAX_DIGEST = 64;
// Room for an answer.
constexpr UINTN TPM_ANSWER_SIZE = 1024;

// An answer whose bytes do not hold what its command asks for; the TPM's
// own codes never take this value.
constexpr UINT32 TPM_ANSWER_BROKEN = 0xFFFFFFFF;

// Bank's hash algorithm and the size of its digests.
UINT16 TpmBankAlgorithm(UINT32 Bank);
UINT32 TpmBankDigestSize(UINT32 Bank);
// Its name as tpm2-tools writes it.
const char *TpmBankName(UINT32 Bank);

// The TPM's fixed properties from TPM_PT_MANUFACTURER on: the
// manufacturer, the vendor's strings and type, the firmware's versions.
constexpr UINT32 TPM_PROPERTIES = 8;
inline constexpr TPM2_GET_CAPABILITY_COMMAND PROPERTIES_COMMAND = {
    {TpmBig16(TPM_ST_NO_SESSIONS), TpmBig32(sizeof(TPM2_GET_CAPABILITY_COMMAND)),
     TpmBig32(TPM_CC_GetCapability)},
    TpmBig32(TPM_CAP_TPM_PROPERTIES),
    TpmBig32(TPM_PT_MANUFACTURER),
    TpmBig32(TPM_PROPERTIES)};

// TPM2_PCR_Read of the PCRs Pcrs of Bank.
TPM2_PCR_READ_COMMAND PcrReadCommand(UINT32 Bank, UINT32 Pcrs);

// Each reads an answer of at most Capacity bytes, as many as its header
// says, and returns TPM_RC_SUCCESS, the TPM's own error code, or
// TPM_ANSWER_BROKEN.
//
// TPM2_PCR_Read of the PCRs Asked in Bank: the PCRs it holds, some of those
// asked or none, into *Read, and the value of PCR N at Values + N *
// TPM_MAX_DIGEST.
UINT32 ReadPcrAnswer(const UINT8 *Answer, UINTN Capacity, UINT32 Bank, UINT32 Asked, UINT8 *Values,
                     UINT32 *Read);
// TPM2_GetCapability of the Count (at most 32) properties from First: the
// value of each property First + N the answer holds into Values[N], with
// bit N set in *Found.
UINT32 ReadPropertiesAnswer(const UINT8 *Answer, UINTN Capacity, UINT32 First, UINT32 Count,
                            UINT32 *Values, UINT32 *Found);
