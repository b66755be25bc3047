/*
 * Checks the results of MatchGuid (0 for equal, 1 for different, 2 for a null argument) and the
 * text PrintGuid writes. Neither function is handed the firmware, yet what they print turns up in
 * the fixture's FakeFirmware, where the tests read it back.
 */
#include <gtest/gtest.h>

#include "acpi/Acpi.h"
#include "firmware/Guid.h"
#include "tests/host/FakeFirmware.h"

namespace {

class GuidTest : public ::testing::Test {
 protected:
  FakeFirmware Firmware;
};

const EFI_GUID Reference = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

TEST_F(GuidTest, MatchGuidComparesEveryField) {
  EXPECT_EQ(MatchGuid(&Reference, &Reference), 0u);
  // Equal contents at another address, so comparing the pointers alone would not pass.
  EFI_GUID Copy = Reference;
  EXPECT_EQ(MatchGuid(&Reference, &Copy), 0u);

  // One differing byte anywhere in the 16 makes them differ.
  for (size_t Byte = 0; Byte < sizeof(EFI_GUID); Byte++) {
    EFI_GUID Changed = Reference;
    // Flipping the lowest bit changes the byte whatever its value, and Changed starts afresh on
    // each pass, so exactly one byte differs.
    reinterpret_cast<UINT8 *>(&Changed)[Byte] ^= 0x01;
    EXPECT_EQ(MatchGuid(&Reference, &Changed), 1u) << "byte " << Byte;
    EXPECT_EQ(MatchGuid(&Changed, &Reference), 1u) << "byte " << Byte;
  }
  EXPECT_EQ(MatchGuid(&ACPI_TABLE_GUID, &EFI_ACPI_20_TABLE_GUID), 1u);
  EXPECT_EQ(Firmware.Output(), u"");
}

TEST_F(GuidTest, MatchGuidWithANullArgumentReportsAParameterError) {
  const EFI_GUID *Cases[][2] = {{nullptr, &Reference}, {&Reference, nullptr}, {nullptr, nullptr}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(MatchGuid(Case[0], Case[1]), 2u);
    EXPECT_EQ(Firmware.Output(), u"Parameter error!\r\n");
    // Output builds up across calls; without this the next case would see two messages.
    Firmware.ClearOutput();
  }
}

// Each field keeps its leading zeros, so 0x1 prints as 00000001, and a space follows the last
// digit.
TEST_F(GuidTest, PrintGuidUsesTheRegistryFormWithUpperCaseDigits) {
  struct {
    EFI_GUID Guid;
    const char16_t *Expected;
  } Cases[] = {
      {EFI_ACPI_20_TABLE_GUID, u"8868E871-E4F1-11D3-BC22-0080C73C8881 "},
      {ACPI_TABLE_GUID, u"EB9D2D30-2D88-11D3-9A16-0090273FC14D "},
      {{0x1, 0x2, 0x3, {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0xF}},
       u"00000001-0002-0003-0001-02030405060F "},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       u"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF "},
  };
  for (const auto &Case : Cases) {
    PrintGuid(&Case.Guid);
    EXPECT_EQ(Firmware.Output(), Case.Expected);
    Firmware.ClearOutput();
  }
}

TEST_F(GuidTest, PrintGuidOfNullPrintsOnlyTheParameterError) {
  PrintGuid(nullptr);
  EXPECT_EQ(Firmware.Output(), u"Parameter error!\r\n");
}

}  // namespace
