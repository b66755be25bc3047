/*
 * Builds TPM test data: event logs, whose integers are little-endian, and answers, whose integers
 * are big-endian. An EventLog opens with a header record that lists its algorithms; Add and
 * AddWith append records to Bytes and note their offsets in Starts. PcrAnswer and PropertiesAnswer
 * lay out a body and leave the header and its length to TpmAnswer.
 */
#include "tests/host/TpmBuilder.h"

#include <cctype>
#include <cstring>

namespace {

constexpr char SPEC_ID[16] = "Spec ID Event03";
constexpr UINT32 EV_NO_ACTION = 3;

}  // namespace

// Spec is built first because its size is written ahead of it: 29 bytes and 4 for each algorithm,
// so 37 for two. The record's own digest is 20 zero bytes whatever the algorithms are.
EventLog::EventLog(const std::vector<Algorithm> &Algorithms) : Algorithms(Algorithms) {
  std::vector<UINT8> Spec(SPEC_ID, SPEC_ID + sizeof(SPEC_ID));
  PutLittle<UINT32>(Spec, 0);         // platform class
  Spec.insert(Spec.end(), {0, 2, 0, 2});  // version 2.0, errata 0, UINTN of 8 bytes
  PutLittle<UINT32>(Spec, (UINT32)Algorithms.size());
  for (const auto &[Id, Size] : Algorithms) {
    PutLittle<UINT16>(Spec, Id);
    PutLittle<UINT16>(Spec, Size);
  }
  Spec.push_back(0);  // no vendor information
  Starts.push_back(0);
  PutLittle<UINT32>(Bytes, 0);
  PutLittle<UINT32>(Bytes, EV_NO_ACTION);
  Bytes.insert(Bytes.end(), 20, 0);
  PutLittle<UINT32>(Bytes, (UINT32)Spec.size());
  Bytes.insert(Bytes.end(), Spec.begin(), Spec.end());
}

size_t EventLog::Add(UINT32 Pcr, UINT32 Type, UINT8 Fill, size_t DataSize) {
  size_t Start = AddWith(Pcr, Type, Algorithms, DataSize);
  // The first digest lies past three 4-byte fields and a 2-byte Id; each step then passes a digest
  // and the next Id. Sizes 20 and 32 put the digests at Start + 14 and Start + 36.
  for (size_t At = Start + 14, Index = 0; Index < Algorithms.size(); Index++) {
    std::memset(Bytes.data() + At, Fill, Algorithms[Index].second);
    At += Algorithms[Index].second + 2;
  }
  return Start;
}

// Digests need not match the algorithms in the header, so a record can be made to disagree with
// it.
size_t EventLog::AddWith(UINT32 Pcr, UINT32 Type, const std::vector<Algorithm> &Digests, size_t DataSize) {
  size_t Start = Bytes.size();
  Starts.push_back(Start);
  PutLittle<UINT32>(Bytes, Pcr);
  PutLittle<UINT32>(Bytes, Type);
  PutLittle<UINT32>(Bytes, (UINT32)Digests.size());
  for (const auto &[Id, Size] : Digests) {
    PutLittle<UINT16>(Bytes, Id);
    Bytes.insert(Bytes.end(), Size, 0);
  }
  PutLittle<UINT32>(Bytes, (UINT32)DataSize);
  for (size_t Index = 0; Index < DataSize; Index++) Bytes.push_back((UINT8)('a' + Index % 26));
  return Start;
}

// Size must not exceed 4, since shifting a UINT32 by 32 bits or more is undefined. 0x8001 in 2
// bytes gives 0x80, 0x01.
void PutBig(std::vector<UINT8> &Bytes, UINT32 Value, size_t Size) {
  for (size_t Index = Size; Index != 0; Index--) Bytes.push_back((UINT8)(Value >> 8 * (Index - 1)));
}

std::vector<UINT8> TpmAnswer(UINT32 Code, const std::vector<UINT8> &Body) {
  std::vector<UINT8> Answer;
  PutBig(Answer, 0x8001, 2);
  // The length counts the 10 header bytes too, so an empty body gives 10.
  PutBig(Answer, (UINT32)(10 + Body.size()), 4);
  PutBig(Answer, Code, 4);
  Answer.insert(Answer.end(), Body.begin(), Body.end());
  return Answer;
}

std::vector<UINT8> PcrAnswer(UINT16 Algorithm, UINT32 Pcrs, const std::vector<std::vector<UINT8>> &Values,
                             UINT32 Counter) {
  std::vector<UINT8> Body;
  PutBig(Body, Counter, 4);
  PutBig(Body, 1, 4);
  PutBig(Body, Algorithm, 2);
  Body.push_back(3);
  // Lowest byte first, unlike the integers around it: bit 8 of Pcrs gives 0, 1, 0, and bits above
  // 23 are dropped.
  for (int Index = 0; Index < 3; Index++) Body.push_back((UINT8)(Pcrs >> 8 * Index));
  PutBig(Body, (UINT32)Values.size(), 4);
  for (const auto &Value : Values) {
    PutBig(Body, (UINT32)Value.size(), 2);
    Body.insert(Body.end(), Value.begin(), Value.end());
  }
  return TpmAnswer(0, Body);
}

std::vector<UINT8> PropertiesAnswer(const std::vector<std::pair<UINT32, UINT32>> &Properties,
                                    bool More) {
  std::vector<UINT8> Body = {More};
  PutBig(Body, 6, 4);
  PutBig(Body, (UINT32)Properties.size(), 4);
  for (const auto &[Property, Value] : Properties) {
    PutBig(Body, Property, 4);
    PutBig(Body, Value, 4);
  }
  return TpmAnswer(0, Body);
}

// Characters that are not hex digits are skipped, and an odd last digit is dropped: "0a 1" gives
// the one byte 0x0A.
std::vector<UINT8> FromHex(const std::string &Hex) {
  std::vector<UINT8> Bytes;
  std::string Digits;
  for (char Character : Hex) {
    if (std::isxdigit((unsigned char)Character)) Digits += Character;
  }
  for (size_t Index = 0; Index + 1 < Digits.size(); Index += 2) {
    Bytes.push_back((UINT8)std::stoul(Digits.substr(Index, 2), nullptr, 16));
  }
  return Bytes;
}

const std::vector<UINT8> OVMF_LOG = FromHex(
    "000000000300000000000000000000000000000000000000000000002d00000053706563204944204576656e74303300"
    "000000000002000204000000040014000b0020000c0030000d0040000000000000080000000400000004001489f923c4"
    "dca729178b3e3233458550d8dddf290b0096a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cf"
    "c70c001dd6f7b457ad880d840d41c961283bab688e94e4b59359ea45686581e90feccea3c624b1226113f824f315eb60"
    "ae0a7c0d005ea71dc6d0b4f57bf39aadd07c208c35f06cd2bac5fde210397f70de11d439c62ec1cdf3183758865fd387"
    "fcea0bada2f6c37a4a17851dd1d78fefe6f204ee54020000000000");
