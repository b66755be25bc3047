// A fake EFI_TCG2_PROTOCOL for the host tests, with a TPM of its own behind
// SubmitCommand: it answers TPM2_PCR_Read from the banks it is given, a few
// PCRs at a time as TPMs do, and TPM2_GetCapability of properties, and it
// keeps every command. A test installs it with Install and may make any
// service fail or any answer lie.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "firmware/tpm/Tcg2.h"
#include "tests/host/FakeFirmware.h"

class FakeTcg2 {
 public:
  FakeTcg2();
  FakeTcg2(const FakeTcg2 &) = delete;
  FakeTcg2 &operator=(const FakeTcg2 &) = delete;

  // LocateProtocol answers with this protocol.
  void Install(FakeFirmware &Firmware);

  // Each service called, by its name, in order, and what a test does
  // as each is called.
  std::vector<std::string> Calls;
  std::function<void(const std::string &Call)> OnCall;

  // GetEventLog's answer, and the format each call asked for.
  EFI_STATUS LogStatus = EFI_SUCCESS;
  UINT64 Location = 0;
  UINT64 LastEntry = 0;
  BOOLEAN Truncated = 0;
  std::vector<UINT32> LogFormats;

  // GetActivePcrBanks' answer.
  EFI_STATUS BanksStatus = EFI_SUCCESS;
  UINT32 ActiveBanks = EFI_TCG2_BOOT_HASH_ALG_SHA1 | EFI_TCG2_BOOT_HASH_ALG_SHA256;

  // The TPM's banks: an algorithm, the size of its digests and the PCRs it
  // keeps. The value of PCR N in a bank is Value(Algorithm, N).
  struct Bank {
    UINT16 Algorithm;
    UINT16 DigestSize;
    UINT32 Pcrs;
  };
  std::vector<Bank> Banks = {{0x0004, 20, 0xFFFFFF}, {0x000B, 32, 0xFFFFFF}};
  static std::vector<UINT8> Value(UINT16 Algorithm, UINT32 Pcr, UINT16 Size);
  // How many PCRs one answer gives at most; swtpm gives 8.
  size_t PcrsPerAnswer = 8;
  std::vector<std::pair<UINT32, UINT32>> Properties = {
      {0x105, 0x49424D00}, {0x106, 0x53572020}, {0x10B, 0x20191023}, {0x10C, 0x00163636}};

  // SubmitCommand: every command, the status call Index (from 0) gets in
  // FailingCall, and a rewrite of any answer before it is handed out.
  std::vector<std::vector<UINT8>> Commands;
  size_t FailingCall = ~(size_t)0;
  EFI_STATUS FailingStatus = EFI_DEVICE_ERROR;
  std::function<void(size_t Call, std::vector<UINT8> &Answer)> Rewrite;

 private:
  struct Interface {
    EFI_TCG2_PROTOCOL Protocol;
    FakeTcg2 *Owner;
  };
  static FakeTcg2 &Of(EFI_TCG2_PROTOCOL *This);
  static EFI_STATUS EFIAPI GetEventLog(EFI_TCG2_PROTOCOL *This, UINT32 Format, EFI_PHYSICAL_ADDRESS *Location,
                                       EFI_PHYSICAL_ADDRESS *LastEntry, BOOLEAN *Truncated);
  static EFI_STATUS EFIAPI SubmitCommand(EFI_TCG2_PROTOCOL *This, UINT32 InputSize, UINT8 *Input,
                                         UINT32 OutputSize, UINT8 *Output);
  static EFI_STATUS EFIAPI GetActivePcrBanks(EFI_TCG2_PROTOCOL *This, UINT32 *Banks);
  std::vector<UINT8> Answer(const std::vector<UINT8> &Command) const;
  void Called(const char *Name);

  Interface Self{};
};
