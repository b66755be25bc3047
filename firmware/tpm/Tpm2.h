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

// Every UEFI machine is little-endian: a field of a command is stored swapped.
constexpr UINT16 TpmBig16(UINT16 Value) { return __builtin_bswap16(Value); }
constexpr UINT32 TpmBig32(UINT32 Value) { return __builtin_bswap32(Value); }

constexpr UINT16 TPM_ST_NO_SESSIONS = 0x8001;
constexpr UINT32 TPM_RC_SUCCESS = 0;

constexpr UINT32 TPM_CC_GetCapability = 0x0000017A;
constexpr UINT32 TPM_CC_PCR_Read = 0x0000017E;

// What TPM2_GetCapability tells: the TPM's properties.
constexpr UINT32 TPM_CAP_TPM_PROPERTIES = 0x00000006;
constexpr UINT32 TPM_PT_MANUFACTURER = 0x00000105;
constexpr UINT32 TPM_PT_FIRMWARE_VERSION_1 = 0x0000010B;
constexpr UINT32 TPM_PT_FIRMWARE_VERSION_2 = 0x0000010C;

// TPM2_GetCapability of PropertyCount properties from Property on.
struct [[gnu::packed]] TPM2_GET_CAPABILITY_COMMAND {
  TPM2_HEADER Header;
  UINT32 Capability;
  UINT32 Property;
  UINT32 PropertyCount;
};
static_assert(OFFSET_OF(TPM2_GET_CAPABILITY_COMMAND, Property) == 14);
static_assert(sizeof(TPM2_GET_CAPABILITY_COMMAND) == 22);

// A TPML_PCR_SELECTION holds a count and, for each bank, its hash
// algorithm, the size of its bitmap and the bitmap, bit N of byte N / 8
// for PCR N. TPM2_PCR_Read asks for one bank's PCRs 0-23 here; its answer
// gives the PCRs' values in that order, each a size and the digest.
struct [[gnu::packed]] TPM2_PCR_READ_COMMAND {
  TPM2_HEADER Header;
  UINT32 Count;
  UINT16 Hash;
  UINT8 SizeofSelect;
  UINT8 PcrSelect[3];
};
static_assert(OFFSET_OF(TPM2_PCR_READ_COMMAND, Hash) == 14);
static_assert(OFFSET_OF(TPM2_PCR_READ_COMMAND, PcrSelect) == 17);
static_assert(sizeof(TPM2_PCR_READ_COMMAND) == 20);

// The hash algorithms of the banks UEFI firmware extends.
constexpr UINT16 TPM_ALG_SHA1 = 0x0004;
constexpr UINT16 TPM_ALG_SHA256 = 0x000B;
constexpr UINT16 TPM_ALG_SHA384 = 0x000C;
constexpr UINT16 TPM_ALG_SHA512 = 0x000D;
constexpr UINT16 TPM_ALG_SM3_256 = 0x0012;
