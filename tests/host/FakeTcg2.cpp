/*
 * Plays a TCG2 protocol whose services find their fake through the interface pointer, log the
 * call, then answer from fields a test sets. SubmitCommand adds a small TPM: it keeps the command,
 * has Answer parse it, lets Rewrite alter the result and copies that out. Answer reports malformed
 * commands through gtest expectations, which do not stop the run.
 */
#include "tests/host/FakeTcg2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/TpmBuilder.h"

namespace {

// Reads a big-endian number of up to four bytes, so 80 01 gives 0x8001. A command too short for
// the field makes at() throw.
UINT32 Big(const std::vector<UINT8> &Bytes, size_t At, size_t Size) {
  UINT32 Value = 0;
  for (size_t Index = 0; Index < Size; Index++) Value = Value << 8 | Bytes.at(At + Index);
  return Value;
}

// The codes swtpm answers with: an algorithm it has no bank of, and a
// command it does not take.
constexpr UINT32 TPM_RC_HASH = 0x1C3;
constexpr UINT32 TPM_RC_COMMAND_CODE = 0x143;

}  // namespace

// Self points back at this object, so the fake must stay where it was built.
FakeTcg2::FakeTcg2() {
  Self.Protocol.GetEventLog = GetEventLog;
  Self.Protocol.SubmitCommand = SubmitCommand;
  Self.Protocol.GetActivePcrBanks = GetActivePcrBanks;
  Self.Owner = this;
}

void FakeTcg2::Install(FakeFirmware &Firmware) {
  Firmware.SetLocateResult(EFI_TCG2_PROTOCOL_GUID, EFI_SUCCESS, &Self.Protocol);
}

// Logs first, so OnCall already finds the call in Calls.
void FakeTcg2::Called(const char *Name) {
  Calls.push_back(Name);
  if (OnCall) OnCall(Name);
}

// The cast holds only while Protocol is the first member of Interface.
FakeTcg2 &FakeTcg2::Of(EFI_TCG2_PROTOCOL *This) { return *reinterpret_cast<Interface *>(This)->Owner; }

// Each byte keeps the low eight bits: PCR 1 starts with 0x07 for algorithm 0x0004 and with 0xC7
// for 0x000B, so banks and PCRs can be told apart.
std::vector<UINT8> FakeTcg2::Value(UINT16 Algorithm, UINT32 Pcr, UINT16 Size) {
  std::vector<UINT8> Bytes;
  for (UINT16 Index = 0; Index < Size; Index++) Bytes.push_back((UINT8)(Algorithm * 0x40 + Pcr * 7 + Index));
  return Bytes;
}

EFI_STATUS EFIAPI FakeTcg2::GetEventLog(EFI_TCG2_PROTOCOL *This, UINT32 Format, EFI_PHYSICAL_ADDRESS *Location,
                                        EFI_PHYSICAL_ADDRESS *LastEntry, BOOLEAN *Truncated) {
  FakeTcg2 &Fake = Of(This);
  Fake.Called("GetEventLog");
  Fake.LogFormats.push_back(Format);
  if (EFI_ERROR(Fake.LogStatus)) return Fake.LogStatus;
  *Location = Fake.Location;
  *LastEntry = Fake.LastEntry;
  *Truncated = Fake.Truncated;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTcg2::GetActivePcrBanks(EFI_TCG2_PROTOCOL *This, UINT32 *Banks) {
  FakeTcg2 &Fake = Of(This);
  Fake.Called("GetActivePcrBanks");
  if (EFI_ERROR(Fake.BanksStatus)) return Fake.BanksStatus;
  *Banks = Fake.ActiveBanks;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeTcg2::SubmitCommand(EFI_TCG2_PROTOCOL *This, UINT32 InputSize, UINT8 *Input,
                                          UINT32 OutputSize, UINT8 *Output) {
  FakeTcg2 &Fake = Of(This);
  // Taken before the command is added, so the first call is number 0; a failing call is still kept
  // in Commands.
  size_t Call = Fake.Commands.size();
  Fake.Called("SubmitCommand");
  Fake.Commands.emplace_back(Input, Input + InputSize);
  if (Call == Fake.FailingCall) return Fake.FailingStatus;
  std::vector<UINT8> Answer = Fake.Answer(Fake.Commands.back());
  // Runs before the size check, so an answer lengthened here can end in EFI_BUFFER_TOO_SMALL.
  if (Fake.Rewrite) Fake.Rewrite(Call, Answer);
  // What does not fit is the caller's fault: a TPM answers that the
  // buffer is too small.
  if (Answer.size() > OutputSize) return EFI_BUFFER_TOO_SMALL;
  std::memcpy(Output, Answer.data(), Answer.size());
  return EFI_SUCCESS;
}

std::vector<UINT8> FakeTcg2::Answer(const std::vector<UINT8> &Command) const {
  EXPECT_EQ(Big(Command, 0, 2), 0x8001u) << "every command goes without sessions";
  EXPECT_EQ(Big(Command, 2, 4), Command.size()) << "a command's size is its own";
  UINT32 Code = Big(Command, 6, 4);
  if (Code == 0x17A) {
    EXPECT_EQ(Command.size(), 22u);
    EXPECT_EQ(Big(Command, 10, 4), 6u) << "only TPM properties are asked for";
    return PropertiesAnswer(Properties);
  }
  if (Code != 0x17E) return TpmAnswer(TPM_RC_COMMAND_CODE);
  EXPECT_EQ(Command.size(), 20u);
  EXPECT_EQ(Big(Command, 10, 4), 1u) << "one bank a command";
  UINT16 Algorithm = (UINT16)Big(Command, 14, 2);
  EXPECT_EQ(Command.at(16), 3u);
  // The lowest byte selects PCRs 0 to 7: 00 01 00 gives 0x100, PCR 8.
  UINT32 Asked = Command.at(17) | Command.at(18) << 8 | Command.at(19) << 16;
  for (const Bank &Kept : Banks) {
    if (Kept.Algorithm != Algorithm) continue;
    UINT32 Given = 0;
    std::vector<std::vector<UINT8>> Values;
    // Goes from the lowest PCR and stops at PcrsPerAnswer: asked for 0xFFFFFF with a limit of 8,
    // it gives 0x0000FF, and the caller has to ask again for the rest.
    for (UINT32 Pcr = 0; Pcr < 24 && Values.size() < PcrsPerAnswer; Pcr++) {
      if ((Asked & Kept.Pcrs) >> Pcr & 1) {
        Given |= 1u << Pcr;
        Values.push_back(Value(Algorithm, Pcr, Kept.DigestSize));
      }
    }
    return PcrAnswer(Algorithm, Given, Values);
  }
  return TpmAnswer(TPM_RC_HASH);
}
