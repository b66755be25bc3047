#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/tpm/TpmCommand.h"
#include "tests/host/ExactBlock.h"
#include "tests/host/TpmBuilder.h"

namespace {

// swtpm 0.7's own answers (libtpms 0.9), taken once with PCR 0 of SHA-256
// and PCR 4 of SHA-1 extended: a read of SHA-1's PCR 4; of SHA-512 after
// PCRs 0-2, all that bank keeps; of a bank it does not have; and its fixed
// properties from the manufacturer on.
const std::vector<UINT8> SHA1_PCR_4 = FromHex(
    "800100000032000000000000001600000001000403100000000000010014af40ddc4aca154a71fc215f17e4fe5a82f12e315");
const std::vector<UINT8> SHA512_NONE_LEFT =
    FromHex("80010000001c000000000000001400000001000d0300000000000000");
const std::vector<UINT8> NO_SUCH_BANK = FromHex("80010000000a000001c3");
const std::vector<UINT8> PROPERTIES = FromHex(
    "800100000053000000000100000006000000080000010549424d000000010653572020000001072054504d0000010800"
    "00000000000109000000000000010a000000010000010b201910230000010c00163636");

constexpr UINT32 SHA1 = 0;
constexpr UINT32 SHA256 = 1;
constexpr UINT32 SHA512 = 3;

template <typename T>
std::vector<UINT8> Bytes(const T &Command) {
  const auto *Start = reinterpret_cast<const UINT8 *>(&Command);
  return {Start, Start + sizeof(Command)};
}

struct PCR_READ {
  UINT32 Code;
  UINT32 Read;
  std::vector<UINT8> Values;  // TPM_PCRS of TPM_MAX_DIGEST bytes
};

// Reads Answer from a block of exactly its size, into values that start
// out as 0xEE.
PCR_READ ReadPcrs(const std::vector<UINT8> &Answer, UINT32 Bank, UINT32 Asked) {
  ExactBlock Block(Answer.size());
  if (!Answer.empty()) std::memcpy(Block.Data(), Answer.data(), Answer.size());
  PCR_READ Result{0, 0xDEAD, std::vector<UINT8>(TPM_PCRS * TPM_MAX_DIGEST, 0xEE)};
  Result.Code = ReadPcrAnswer(Block.Data(), Block.Size(), Bank, Asked, Result.Values.data(), &Result.Read);
  return Result;
}

// The commands as swtpm took them, byte for byte.
TEST(TpmCommandTest, CommandsAreWhatATpmTakes) {
  EXPECT_EQ(Bytes(PcrReadCommand(SHA1, 0x10)), FromHex("8001000000140000017e00000001000403100000"));
  EXPECT_EQ(Bytes(PcrReadCommand(SHA256, 0xFFFFFF)), FromHex("8001000000140000017e00000001000b03ffffff"));
  EXPECT_EQ(Bytes(PROPERTIES_COMMAND), FromHex("8001000000160000017a000000060000010500000008"));
}

// The builder the fake TPM answers with writes what swtpm answers.
TEST(TpmCommandTest, TheFakeTpmAnswersAsSwtpm) {
  EXPECT_EQ(PcrAnswer(0x0004, 0x10, {FromHex("af40ddc4aca154a71fc215f17e4fe5a82f12e315")}), SHA1_PCR_4);
  EXPECT_EQ(PcrAnswer(0x000D, 0, {}, 0x14), SHA512_NONE_LEFT);
  EXPECT_EQ(PropertiesAnswer({{0x105, 0x49424D00}, {0x106, 0x53572020}, {0x107, 0x2054504D}, {0x108, 0},
                              {0x109, 0}, {0x10A, 1}, {0x10B, 0x20191023}, {0x10C, 0x00163636}},
                             true),
            PROPERTIES);
}

TEST(TpmCommandTest, AnAnswerGivesThePcrsItHolds) {
  PCR_READ Read = ReadPcrs(SHA1_PCR_4, SHA1, 0xFFFFFF);
  EXPECT_EQ(Read.Code, 0u);
  EXPECT_EQ(Read.Read, 0x10u);
  EXPECT_EQ(std::vector<UINT8>(Read.Values.begin() + 4 * 64, Read.Values.begin() + 4 * 64 + 20),
            FromHex("af40ddc4aca154a71fc215f17e4fe5a82f12e315"));
  // Nothing else is written.
  EXPECT_EQ(std::count(Read.Values.begin(), Read.Values.end(), 0xEE), (long)(24 * 64 - 20));

  Read = ReadPcrs(SHA512_NONE_LEFT, SHA512, 0xFFFFF8);
  EXPECT_EQ(Read.Code, 0u);
  EXPECT_EQ(Read.Read, 0u) << "a bank that keeps none of the PCRs asked";

  Read = ReadPcrs(NO_SUCH_BANK, SHA1, 0xFFFFFF);
  EXPECT_EQ(Read.Code, 0x1C3u) << "the TPM's own code";
  EXPECT_EQ(Read.Read, 0u);
}

// Each lie an answer may tell is an answer that does not parse, and gives
// no PCRs.
TEST(TpmCommandTest, AnswersThatLieDoNotParse) {
  std::vector<std::vector<UINT8>> Three;
  for (int Index = 0; Index < 3; Index++) Three.push_back(std::vector<UINT8>(20, (UINT8)Index));
  const std::vector<UINT8> Good = PcrAnswer(0x0004, 0x000007, Three);
  auto With = [&](size_t Offset, std::vector<UINT8> Bytes) {
    std::vector<UINT8> Answer = Good;
    std::copy(Bytes.begin(), Bytes.end(), Answer.begin() + Offset);
    return Answer;
  };
  // Bytes inserted at Offset, the answer's size grown to match.
  auto Inserted = [&](size_t Offset, std::vector<UINT8> Bytes) {
    std::vector<UINT8> Answer = Good;
    Answer.insert(Answer.begin() + Offset, Bytes.begin(), Bytes.end());
    Answer[5] = (UINT8)Answer.size();
    return Answer;
  };
  // The offsets of the header's size, the bank count, its algorithm, its
  // bitmap's size, the value count and the first value's size.
  constexpr size_t SIZE = 2, BANKS = 14, BANK = 18, BITMAP = 20, VALUES = 24, VALUE = 28;
  // A bitmap of four bytes, its last one selecting PCR 24.
  std::vector<UINT8> Wider = Inserted(BITMAP + 4, {0x01});
  Wider[BITMAP] = 4;
  const struct {
    const char *Name;
    std::vector<UINT8> Answer;
    UINT32 Asked;
  } Cases[] = {
      {"another tag", With(0, {0x80, 0x02}), 0xFF},
      {"a size beyond the bytes", With(SIZE, {0, 0, 0, (UINT8)(Good.size() + 1)}), 0xFF},
      {"a size short of the header", With(SIZE, {0, 0, 0, 9}), 0xFF},
      {"a size short of the values", With(SIZE, {0, 0, 0, (UINT8)(Good.size() - 1)}), 0xFF},
      {"bytes left over", Inserted(Good.size(), {0}), 0xFF},
      {"two banks", With(BANKS, {0, 0, 0, 2}), 0xFF},
      {"another bank", With(BANK, {0x00, 0x0B}), 0xFF},
      {"PCRs not asked for", Good, 0x03},
      {"a PCR beyond 23", Wider, 0xFF},
      {"fewer values than PCRs", With(VALUES + 3, {2}), 0xFF},
      {"more values than PCRs", With(VALUES + 3, {4}), 0xFF},
      {"a value of another size", With(VALUE + 1, {21}), 0xFF},
      {"a value of no bytes", With(VALUE + 1, {0}), 0xFF},
      {"cut short", std::vector<UINT8>(Good.begin(), Good.end() - 1), 0xFF},
      {"a header alone", std::vector<UINT8>(Good.begin(), Good.begin() + 6), 0xFF},
      {"nothing", {}, 0xFF},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    PCR_READ Read = ReadPcrs(Case.Answer, SHA1, Case.Asked);
    EXPECT_EQ(Read.Code, TPM_ANSWER_BROKEN);
    EXPECT_EQ(Read.Read, 0u);
  }
  EXPECT_EQ(ReadPcrs(Good, SHA1, 0xFF).Read, 7u) << "the answer the lies were made of";
}

TEST(TpmCommandTest, PropertiesAreTakenWhereTheAnswerHasThem) {
  UINT32 Values[8] = {};
  UINT32 Found = 0;
  ASSERT_EQ(ReadPropertiesAnswer(PROPERTIES.data(), PROPERTIES.size(), 0x105, 8, Values, &Found), 0u);
  EXPECT_EQ(Found, 0xFFu);
  EXPECT_EQ(Values[0], 0x49424D00u);
  EXPECT_EQ(Values[6], 0x20191023u);
  EXPECT_EQ(Values[7], 0x00163636u);

  // Properties outside those asked for are passed over; a count beyond the
  // bytes, a capability of another kind or an error gives none.
  std::vector<UINT8> Other = PropertiesAnswer({{0x104, 1}, {0x10C, 2}, {0x10D, 3}});
  Found = 0;
  ASSERT_EQ(ReadPropertiesAnswer(Other.data(), Other.size(), 0x105, 8, Values, &Found), 0u);
  EXPECT_EQ(Found, 0x80u);
  EXPECT_EQ(Values[7], 2u);
  std::vector<UINT8> Overcounted = PROPERTIES;
  Overcounted[18] = 9;
  std::vector<UINT8> Pcrs = PROPERTIES;
  Pcrs[14] = 5;
  for (const auto &Answer : {Overcounted, Pcrs, NO_SUCH_BANK}) {
    ExactBlock Block(Answer.size());
    std::memcpy(Block.Data(), Answer.data(), Answer.size());
    Found = 0xDEAD;
    EXPECT_NE(ReadPropertiesAnswer(Block.Data(), Block.Size(), 0x105, 8, Values, &Found), 0u);
    EXPECT_EQ(Found, 0u);
  }
}

}  // namespace
