// TPM 2.0 commands as the TPM takes them through EFI_TCG2_PROTOCOL's
// SubmitCommand: every field big-endian, unaligned. Only commands that read
// are named here: the PCRs and the TPM's capabilities.
#pragma once
#include "firmware/Uefi.h"

// Every command and answer starts with a tag, its whole size and a code:
// the command's, or the answer's result.
struct [[gnu::packed]] TPM2_HEADER {
  UINT16 Tag;
  UINT32 Size;
  UINT32 Code;
};
static_assert(OFFSET_OF(TPM2_HEADER, Size) == 2 && OFFSET_OF(TPM2_HEADER, Code) == 6);
static_assert(sizeof(TPM2_HEADER) == 10);

constexpr UINT16 TPM_ST_NO_SESSIONS = 0x8001;
constexpr UINT32 TPM_RC_SUCCESS = 0;

constexpr UINT32 TPM_CC_GetCapability = 0x0000017A;
constexpr UINT32 TPM_CC_PCR_Read = 0x0000017E;

// What TPM2_GetCapability tells: the TPM's properties.
constexpr UINT32 TPM_CAP_TPM_PROPERTIES = 0x00000006;
constexpr UINT32 TPM_PT_MANUFACTURER = 0x00000105;
constexpr UINT32 TPM_PT_FIRMWARE_VERSION_1 = 0x0000010B;
constexpr UINT32 TPM_PT_FIRMWARE_VERSION_2 = 0x0000010C;

// A TPML_PCR_SELECTION holds a count and, for each bank, its hash
// algorithm, the size of its bitmap and the bitmap, bit N of byte N / 8
// for PCR N. An answer to TPM2_PCR_Read gives its PCRs' values in that
// order, each a size and the digest.

// The hash algorithms of the banks UEFI firmware extends.
constexpr UINT16 TPM_ALG_SHA1 = 0x0004;
constexpr UINT16 TPM_ALG_SHA256 = 0x000B;
constexpr UINT16 TPM_ALG_SHA384 = 0x000C;
constexpr UINT16 TPM_ALG_SHA512 = 0x000D;
constexpr UINT16 TPM_ALG_SM3_256 = 0x0012;
