/*
 * Checks the output buffer from both ends: numbers formatted into it are read straight from its
 * bytes and compared with the C library's text, and a filled line is sent to a fake console. The
 * fixture lends the buffer its storage in SetUp, so a test starts with nothing used. Both ways of
 * emptying it must leave Used at 0: Taken resets it itself, PrintOutput is expected to.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/OutputBuffer.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

class OutputBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { Output.Bytes = Bytes.data(); }

  std::string Taken() {
    std::string Text(Bytes.begin(), Bytes.begin() + Output.Used);
    Output.Used = 0;
    return Text;
  }

  // The buffer holds a plain pointer into this vector, so the vector must not be resized once
  // SetUp has run.
  std::vector<UINT8> Bytes = std::vector<UINT8>(OUTPUT_BUFFER_SIZE);
  OUTPUT_BUFFER Output{};
};

// Against printf's own digits, all 64 bits wide.
TEST_F(OutputBufferTest, NumbersAreWrittenWhole) {
  const unsigned long long Values[] = {0,
                                       1,
                                       9,
                                       10,
                                       99,
                                       100,
                                       0xFFFFFFFF,
                                       0x100000000,
                                       9999999999999999999ULL,
                                       10000000000000000000ULL,
                                       0xFFFFFFFFFFFFFFFF};
  for (unsigned long long Value : Values) {
    char Expected[64];
    PutNumber(Output, Value, DECIMAL);
    snprintf(Expected, sizeof(Expected), "%llu", Value);
    EXPECT_EQ(Taken(), Expected);
    // Two is a minimum width: 9 becomes 09, while 100 keeps its three digits.
    PutNumber(Output, Value, NumberForm(2, 10));
    snprintf(Expected, sizeof(Expected), "%02llu", Value);
    EXPECT_EQ(Taken(), Expected);
    PutNumber(Output, Value, LOWER_HEX_16);
    snprintf(Expected, sizeof(Expected), "%016llx", Value);
    EXPECT_EQ(Taken(), Expected);
    PutNumber(Output, Value, HEX);
    snprintf(Expected, sizeof(Expected), "%llX", Value);
    EXPECT_EQ(Taken(), Expected);
  }
}

// A line longer than Print takes at once comes out whole, in pieces, with
// one line end.
TEST_F(OutputBufferTest, PrintOutputPrintsTheLineWhole) {
  FakeFirmware Firmware;
  std::string Line;
  for (int Index = 0; Index < 700; Index++) Line += (char)('a' + Index % 26);
  for (const std::string &Text : {std::string("short"), Line}) {
    Firmware.ClearOutput();
    for (char Character : Text) PutByte(Output, (UINT8)Character);
    PrintOutput(Output);
    EXPECT_EQ(Firmware.Output(), Widen(Text) + u"\r\n");
    EXPECT_EQ(Output.Used, 0u);
  }
  // ClearOutput at the top of the loop also drops the recorded calls, so these belong to the long
  // line alone: 700 characters at no more than 320 a call need three.
  EXPECT_EQ(Firmware.OutputCalls().size(), 3u);
}

}  // namespace
