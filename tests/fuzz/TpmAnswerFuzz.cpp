// The TPM's answers against any bytes. The input is a byte choosing the
// command (even: TPM2_PCR_Read, odd: TPM2_GetCapability of properties), a
// byte choosing the bank, three bytes of the PCRs asked for, then the
// answer. Besides the sanitizers' findings (a read past the answer), a run
// fails when a read gives PCRs it was not asked for, writes a value it
// does not give, or gives anything with an answer it refuses; the same of
// properties.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/tpm/TpmCommand.h"
#include "firmware/tpm/Tpm2.h"
#include "tests/fuzz/FuzzFirmware.h"

namespace {

constexpr size_t HEAD = 5;
constexpr UINT8 UNWRITTEN = 0xEE;
constexpr UINT32 PROPERTIES = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  if (Size < HEAD) return 0;
  UINT32 Bank = Data[1] % TPM_BANK_KINDS;
  UINT32 Asked = (Data[2] | Data[3] << 8 | Data[4] << 16) & TPM_ALL_PCRS;
  size_t Length = Size - HEAD;
  // Exactly the bytes given, so that a read past them is found.
  std::unique_ptr<UINT8[]> Answer(new UINT8[Length]);
  if (Length != 0) std::memcpy(Answer.get(), Data + HEAD, Length);

  if (Data[0] % 2 == 0) {
    std::vector<UINT8> Values(TPM_PCRS * TPM_MAX_DIGEST, UNWRITTEN);
    UINT32 Read = 0xDEADBEEF;
    UINT32 Code = ReadPcrAnswer(Answer.get(), Length, Bank, Asked, Values.data(), &Read);
    FuzzFirmware::Require((Read & ~Asked) == 0, "PCRs read that were not asked for", std::to_string(Read));
    FuzzFirmware::Require(Code == TPM_RC_SUCCESS || Read == 0, "PCRs read from an answer refused",
                          std::to_string(Code));
    for (UINT32 Pcr = 0; Pcr < TPM_PCRS; Pcr++) {
      if (Read >> Pcr & 1) continue;
      bool Untouched = true;
      for (size_t Index = 0; Index < TPM_MAX_DIGEST; Index++) {
        Untouched &= Values[Pcr * TPM_MAX_DIGEST + Index] == UNWRITTEN;
      }
      // A refused answer may have written what it gave before it broke.
      FuzzFirmware::Require(Untouched || Code != TPM_RC_SUCCESS, "a value written for a PCR not read",
                            std::to_string(Pcr));
    }
    return 0;
  }
  UINT32 Values[PROPERTIES] = {};
  UINT32 Found = 0xDEADBEEF;
  UINT32 Code = ReadPropertiesAnswer(Answer.get(), Length, TPM_PT_MANUFACTURER, PROPERTIES, Values, &Found);
  FuzzFirmware::Require((Found >> PROPERTIES) == 0, "properties found that were not asked for",
                        std::to_string(Found));
  FuzzFirmware::Require(Code == TPM_RC_SUCCESS || Found == 0, "properties found in an answer refused",
                        std::to_string(Code));
  return 0;
}
