#include "capture/tpm/TpmCommand.h"

#include "firmware/Architecture.h"
#include "firmware/tpm/Tcg2.h"
#include "firmware/tpm/Tpm2.h"

namespace {

// Each bank's algorithm and digest size, and the names in that order:
// arrays of characters in place of pointers, which would need relocating.
UNPADDED constexpr UINT16 BANKS[TPM_BANK_KINDS][2] = {
    {TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}, {TPM_ALG_SHA384, 48}, {TPM_ALG_SHA512, 64},
    {TPM_ALG_SM3_256, 32},
};
constexpr UINTN BANK_NAME_SIZE = 8;
UNPADDED constexpr char BANK_NAMES[TPM_BANK_KINDS][BANK_NAME_SIZE] = {
    "sha1", "sha256", "sha384", "sha512", "sm3_256"};
static_assert(EFI_TCG2_BOOT_HASH_ALG_SM3_256 == 1u << (TPM_BANK_KINDS - 1));

// The bytes of an answer not read yet; Broken once a read ran past them.
struct TPM_READER {
  const UINT8 *At;
  UINTN Left;
  bool Broken;
};

// The next Size bytes as they are; null when there are not so many.
const UINT8 *TakeBytes(TPM_READER &Reader, UINTN Size) {
  const UINT8 *Bytes = Reader.At;
  if (Reader.Left < Size) {
    Reader.Broken = true;
    Reader.Left = 0;
    return nullptr;
  }
  Reader.At += Size;
  Reader.Left -= Size;
  return Bytes;
}

// The next Size bytes (at most 4) as a big-endian number; 0 when there are
// not so many.
UINT32 Take(TPM_READER &Reader, UINTN Size) {
  const UINT8 *Bytes = TakeBytes(Reader, Size);
  UINT32 Value = 0;
  for (UINTN Index = 0; Bytes != nullptr && Index < Size; Index++) Value = Value << 8 | Bytes[Index];
  return Value;
}

// Checks the header of an answer: its tag, a size that holds the header and
// fits Capacity, and its code; Reader then holds the rest.
UINT32 Open(const UINT8 *Answer, UINTN Capacity, TPM_READER &Reader) {
  Reader = {Answer, Capacity, false};
  UINT32 Tag = Take(Reader, sizeof(UINT16));
  UINT32 Size = Take(Reader, sizeof(UINT32));
  UINT32 Code = Take(Reader, sizeof(UINT32));
  if (Reader.Broken || Tag != TPM_ST_NO_SESSIONS || Size < sizeof(TPM2_HEADER) || Size > Capacity) {
    return TPM_ANSWER_BROKEN;
  }
  Reader.Left = Size - sizeof(TPM2_HEADER);
  return Code;
}

// The end of an answer: every byte its size states read, no more.
UINT32 Close(const TPM_READER &Reader, bool Right) {
  return Right && !Reader.Broken && Reader.Left == 0 ? TPM_RC_SUCCESS : TPM_ANSWER_BROKEN;
}

}  // namespace

UINT16 TpmBankAlgorithm(UINT32 Bank) { return BANKS[Bank][0]; }

UINT32 TpmBankDigestSize(UINT32 Bank) { return BANKS[Bank][1]; }

const char *TpmBankName(UINT32 Bank) { return BANK_NAMES[Bank]; }

TPM2_PCR_READ_COMMAND PcrReadCommand(UINT32 Bank, UINT32 Pcrs) {
  return {{TpmBig16(TPM_ST_NO_SESSIONS), TpmBig32(sizeof(TPM2_PCR_READ_COMMAND)), TpmBig32(TPM_CC_PCR_Read)},
          TpmBig32(1),
          TpmBig16(TpmBankAlgorithm(Bank)),
          TPM_PCRS / 8,
          {(UINT8)Pcrs, (UINT8)(Pcrs >> 8), (UINT8)(Pcrs >> 16)}};
}

UINT32 ReadPcrAnswer(const UINT8 *Answer, UINTN Capacity, UINT32 Bank, UINT32 Asked, UINT8 *Values,
                     UINT32 *Read) {
  *Read = 0;
  TPM_READER Reader;
  UINT32 Code = Open(Answer, Capacity, Reader);
  if (Code != TPM_RC_SUCCESS) return Code;
  Take(Reader, sizeof(UINT32));  // the PCRs' update counter
  // No bank, or the one asked for with its bitmap: none but PCRs asked.
  UINT32 Banks = Take(Reader, sizeof(UINT32));
  bool Right = Banks <= 1;
  UINT32 Pcrs = 0;
  if (Banks == 1) {
    Right = Take(Reader, sizeof(UINT16)) == TpmBankAlgorithm(Bank);
    UINT32 Size = Take(Reader, sizeof(UINT8));
    const UINT8 *Bitmap = TakeBytes(Reader, Size);
    for (UINT32 Index = 0; Bitmap != nullptr && Index < Size; Index++) {
      // PCRs beyond 23 were never asked for.
      if (Index < TPM_PCRS / 8) Pcrs |= (UINT32)Bitmap[Index] << 8 * Index;
      Right &= Index < TPM_PCRS / 8 || Bitmap[Index] == 0;
    }
    Right &= (Pcrs & ~Asked) == 0;
  }
  // A value for each PCR in the bitmap, in order, each of the bank's size.
  UINT32 Count = Take(Reader, sizeof(UINT32));
  UINT32 DigestSize = TpmBankDigestSize(Bank);
  for (UINT32 Pcr = 0; Pcr < TPM_PCRS; Pcr++) {
    if ((Pcrs >> Pcr & 1) == 0) continue;
    const UINT8 *Value = nullptr;
    if (Count-- != 0 && Take(Reader, sizeof(UINT16)) == DigestSize) Value = TakeBytes(Reader, DigestSize);
    Right &= Value != nullptr;
    if (Value != nullptr) __builtin_memcpy(Values + Pcr * TPM_MAX_DIGEST, Value, DigestSize);
  }
  Code = Close(Reader, Right && Count == 0);
  if (Code == TPM_RC_SUCCESS) *Read = Pcrs;
  return Code;
}

UINT32 ReadPropertiesAnswer(const UINT8 *Answer, UINTN Capacity, UINT32 First, UINT32 Count,
                            UINT32 *Values, UINT32 *Found) {
  *Found = 0;
  TPM_READER Reader;
  UINT32 Code = Open(Answer, Capacity, Reader);
  if (Code != TPM_RC_SUCCESS) return Code;
  Take(Reader, sizeof(UINT8));  // whether there are more
  bool Right = Take(Reader, sizeof(UINT32)) == TPM_CAP_TPM_PROPERTIES;
  UINT32 Properties = Take(Reader, sizeof(UINT32));
  UINT32 Seen = 0;
  // Each takes 8 bytes: a count beyond what is left ends the walk.
  for (UINT32 Index = 0; Index < Properties && !Reader.Broken; Index++) {
    UINT32 Property = Take(Reader, sizeof(UINT32)) - First;
    UINT32 Value = Take(Reader, sizeof(UINT32));
    if (Property < Count && !Reader.Broken) {
      Values[Property] = Value;
      Seen |= 1u << Property;
    }
  }
  Code = Close(Reader, Right);
  if (Code == TPM_RC_SUCCESS) *Found = Seen;
  return Code;
}
