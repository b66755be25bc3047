/*
 * Checks reading a firmware variable whole and walking the names of all variables, both against a
 * fake firmware. ReadVariable finds a variable by name and GUID and hands over a pool buffer, or a
 * status and nothing to free. NextVariableName keeps its place in the VARIABLE_NAME passed to it,
 * so a walk starts from an empty name and passes the same object back until the status is no
 * longer EFI_SUCCESS.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/memory/Memory.h"
#include "firmware/variables/Variable.h"
#include "tests/host/FakeFirmware.h"

namespace {

constexpr EFI_GUID OTHER_GUID = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(ReadVariableTest, ReadsTheWholeVariableAndItsAttributes) {
  FakeFirmware Firmware;
  Firmware.SetVariable(u"BootOrder", EFI_GLOBAL_VARIABLE, {0x01, 0x00, 0x00, 0x00}, 0x6);
  // If the GUID were ignored, this single byte could be returned in place of the four above.
  Firmware.SetVariable(u"BootOrder", OTHER_GUID, {0xFF});
  VARIABLE_DATA Variable;
  ASSERT_EQ(ReadVariable(u"BootOrder", EFI_GLOBAL_VARIABLE, Variable), EFI_SUCCESS);
  EXPECT_EQ(std::vector<UINT8>(Variable.Bytes, Variable.Bytes + Variable.Size),
            (std::vector<UINT8>{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Variable.Attributes, 0x6u);
  // The buffer comes from the pool and belongs to the caller once the read succeeds.
  FreePool(Variable.Bytes);
}

struct FailureCase {
  // Becomes part of the test's name, for which GoogleTest takes only letters, digits and
  // underscores, and no duplicates.
  const char *Name;
  void (*Arrange)(FakeFirmware &);
  EFI_STATUS Status;
};

const FailureCase Failures[] = {
    {"NoSuchVariable", [](FakeFirmware &) {}, EFI_NOT_FOUND},
    {"TheSameNameUnderAnotherGuid",
     [](FakeFirmware &Firmware) { Firmware.SetVariable(u"Timeout", OTHER_GUID, {5, 0}); },
     EFI_NOT_FOUND},
    {"NoRuntimeServices",
     [](FakeFirmware &Firmware) { Firmware.SystemTable.RuntimeServices = nullptr; },
     EFI_UNSUPPORTED},
    {"NoVariableService",
     [](FakeFirmware &Firmware) { Firmware.RuntimeServices.GetVariable = nullptr; },
     EFI_UNSUPPORTED},
    {"TheFirmwareFailsTheRead",
     [](FakeFirmware &Firmware) { Firmware.VariableStatus[u"Timeout"] = EFI_DEVICE_ERROR; },
     EFI_DEVICE_ERROR},
    {"ASizePastTheRoomItWasGiven",
     [](FakeFirmware &Firmware) {
       Firmware.SetVariable(u"Timeout", EFI_GLOBAL_VARIABLE, {5, 0});
       // The variable itself is in order, so only the size the firmware claims can make this read
       // fail.
       Firmware.VariableSizeLie = 1;
     },
     EFI_BUFFER_TOO_SMALL},
    {"NoPoolForTheData",
     [](FakeFirmware &Firmware) {
       // The variable has to exist, or the read would end with EFI_NOT_FOUND and not for want of
       // memory.
       Firmware.SetVariable(u"Timeout", EFI_GLOBAL_VARIABLE, {5, 0});
       Firmware.AllocationsLeft = 0;
     },
     EFI_OUT_OF_RESOURCES},
};

class ReadVariableFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ReadVariableFailureTest, LeavesNothingToFree) {
  FakeFirmware Firmware;
  GetParam().Arrange(Firmware);
  VARIABLE_DATA Variable;
  EXPECT_EQ(ReadVariable(u"Timeout", EFI_GLOBAL_VARIABLE, Variable), GetParam().Status);
  // A null pointer and a size of 0 after every failure mean that a caller has nothing to release,
  // even where the read failed late.
  EXPECT_EQ(Variable.Bytes, nullptr);
  EXPECT_EQ(Variable.Size, 0u);
}

INSTANTIATE_TEST_SUITE_P(ReadVariable, ReadVariableFailureTest, ::testing::ValuesIn(Failures),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST(NextVariableNameTest, WalksEveryNameToTheEnd) {
  FakeFirmware Firmware;
  Firmware.SetVariable(u"BootOrder", EFI_GLOBAL_VARIABLE, {1, 0});
  Firmware.SetVariable(u"Boot0001", OTHER_GUID, {2});
  Firmware.SetVariable(u"Timeout", EFI_GLOBAL_VARIABLE, {5, 0});
  VARIABLE_NAME Variable;
  // An empty name asks for the first variable.
  Variable.Name[0] = 0;
  std::vector<std::u16string> Names;
  std::vector<bool> Global;
  EFI_STATUS Status;
  while ((Status = NextVariableName(Variable)) == EFI_SUCCESS) {
    Names.push_back(Variable.Name);
    // EFI_GUID is 16 bytes without padding, so comparing its memory compares its value.
    Global.push_back(std::memcmp(&Variable.Guid, &EFI_GLOBAL_VARIABLE, sizeof(EFI_GUID)) == 0);
  }
  // The loop ends on any failure; only this status means that the names ran out.
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"BootOrder", u"Boot0001", u"Timeout"}));
  EXPECT_EQ(Global, (std::vector<bool>{true, false, true}));
}

TEST(NextVariableNameTest, StopsWhereItCannotGoOn) {
  FakeFirmware Firmware;
  VARIABLE_NAME Variable;
  Variable.Name[0] = 0;
  // The longest name it takes, with its NUL, fits; one more does not.
  Firmware.SetVariable(std::u16string(VARIABLE_NAME_LENGTH - 1, u'N'), OTHER_GUID, {1});
  Firmware.SetVariable(std::u16string(VARIABLE_NAME_LENGTH, u'L'), OTHER_GUID, {1});
  EXPECT_EQ(NextVariableName(Variable), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Variable.Name).size(), VARIABLE_NAME_LENGTH - 1);
  // The walk cannot step over a name that is too long, so it ends here with a status other than
  // the one for its end.
  EXPECT_EQ(NextVariableName(Variable), EFI_BUFFER_TOO_SMALL);
  // The name stays terminated after the failure, so it can still be read as a string.
  EXPECT_EQ(Variable.Name[VARIABLE_NAME_LENGTH - 1], 0);

  // The missing service is tried before the missing table: with the table gone first, the
  // service's pointer would not be reached.
  Firmware.RuntimeServices.GetNextVariableName = nullptr;
  EXPECT_EQ(NextVariableName(Variable), EFI_UNSUPPORTED);
  Firmware.SystemTable.RuntimeServices = nullptr;
  EXPECT_EQ(NextVariableName(Variable), EFI_UNSUPPORTED);
}

}  // namespace
