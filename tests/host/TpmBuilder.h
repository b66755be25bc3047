// Builds what a TPM and its firmware hand over, for the host tests: event
// logs in the crypto-agile form and the TPM's answers to the commands a
// capture sends, laid out as real firmware and swtpm lay them out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "firmware/Uefi.h"

// An algorithm's TPM_ALG_ID and the size of its digests.
using Algorithm = std::pair<UINT16, UINT16>;
inline const std::vector<Algorithm> SHA1_AND_SHA256 = {{0x0004, 20}, {0x000B, 32}};

// A log: its Spec ID event in the SHA-1 form naming Algorithms, then the
// events added, each with a digest of every one of them.
class EventLog {
 public:
  explicit EventLog(const std::vector<Algorithm> &Algorithms = SHA1_AND_SHA256);

  // Appends an event of Pcr and Type, its digests filled with Fill, its
  // data DataSize bytes; returns its offset.
  size_t Add(UINT32 Pcr, UINT32 Type, UINT8 Fill, size_t DataSize);
  // Appends an event of these digests (an algorithm and its size each).
  size_t AddWith(UINT32 Pcr, UINT32 Type, const std::vector<Algorithm> &Digests, size_t DataSize);

  std::vector<UINT8> Bytes;
  std::vector<size_t> Starts;  // of every event, the log's Spec ID event's first

 private:
  std::vector<Algorithm> Algorithms;
};

template <typename T>
void PutLittle(std::vector<UINT8> &Bytes, T Value, size_t At = ~(size_t)0) {
  for (size_t Index = 0; Index < sizeof(T); Index++) {
    UINT8 Byte = (UINT8)((unsigned long long)Value >> 8 * Index);
    if (At == ~(size_t)0) {
      Bytes.push_back(Byte);
    } else {
      Bytes[At + Index] = Byte;
    }
  }
}

// Appends Value big-endian, Size bytes of it.
void PutBig(std::vector<UINT8> &Bytes, UINT32 Value, size_t Size);

// An answer: the tag, its size, Code and Body.
std::vector<UINT8> TpmAnswer(UINT32 Code, const std::vector<UINT8> &Body = {});
// An answer to TPM2_PCR_Read: the update counter, one bank of Algorithm
// with the bitmap of Pcrs, and Values in order.
std::vector<UINT8> PcrAnswer(UINT16 Algorithm, UINT32 Pcrs, const std::vector<std::vector<UINT8>> &Values,
                             UINT32 Counter = 0x16);
// An answer to TPM2_GetCapability of TPM properties; More says that the
// TPM has more of them than it gives.
std::vector<UINT8> PropertiesAnswer(const std::vector<std::pair<UINT32, UINT32>> &Properties,
                                    bool More = false);

// The start of OVMF X64's own log under QEMU with swtpm: the log's Spec ID event
// naming SHA-1, SHA-256, SHA-384 and SHA-512, and the S-CRTM version event
// at OVMF_LOG_LAST, 267 bytes, which tpm2_eventlog reads as two events.
extern const std::vector<UINT8> OVMF_LOG;
constexpr size_t OVMF_LOG_LAST = 0x4D;

// Bytes from hex text; blanks and line ends between the digits are skipped.
std::vector<UINT8> FromHex(const std::string &Hex);
