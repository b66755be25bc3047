#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/devicetree/DeviceTree.h"
#include "firmware/DevicePath.h"
#include "firmware/DevicePathToText.h"
#include "firmware/Globals.h"
#include "firmware/variables/Variable.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/SmbiosBuilder.h"
#include "tests/host/TestSupport.h"

namespace {

using Bytes = std::vector<UINT8>;

constexpr EFI_GUID OTHER_GUID = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
// What OVMF puts in the optional data of the options it makes itself.
const Bytes OVMF_OPTIONAL = {0x4E, 0xAC, 0x08, 0x81, 0x11, 0x9F, 0x59, 0x4D,
                             0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2};
const Bytes PCI = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F};
const Bytes SATA = {0x03, 0x12, 0x0A, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00};
const Bytes END = {0x7F, 0xFF, 0x04, 0x00};

Bytes operator+(Bytes Left, const Bytes &Right) {
  Left.insert(Left.end(), Right.begin(), Right.end());
  return Left;
}

Bytes U16(std::initializer_list<UINT16> Values) {
  Bytes Made;
  for (UINT16 Value : Values) Made = Made + Bytes{(UINT8)Value, (UINT8)(Value >> 8)};
  return Made;
}

Bytes Option(UINT32 Attributes, const std::u16string &Description, const Bytes &Paths,
             const Bytes &Optional = {}) {
  Bytes Made = {(UINT8)Attributes,         (UINT8)(Attributes >> 8), (UINT8)(Attributes >> 16),
                (UINT8)(Attributes >> 24), (UINT8)Paths.size(),      (UINT8)(Paths.size() >> 8)};
  for (char16_t Character : Description + u'\0') Made = Made + U16({Character});
  return Made + Paths + Optional;
}

// The firmware's rendering, as this fake gives it: each node's type and
// subtype up to the end node. It checks that it is handed an aligned path
// that ends, and its text, in pool memory, must be given back.
struct FakeToText {
  static inline bool Fails = false;
  static inline size_t Calls = 0;

  static CHAR16 *EFIAPI Convert(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts) {
    Calls++;
    EXPECT_FALSE(DisplayOnly);
    EXPECT_FALSE(AllowShortcuts);
    EXPECT_EQ((UINTN)Path % 8, 0u) << "a path the firmware may read as it likes is aligned";
    if (Fails) return nullptr;
    std::u16string Rendered;
    for (const auto *Node = reinterpret_cast<const UINT8 *>(Path);
         !(Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE);
         Node += Node[2] | Node[3] << 8) {
      if (!Rendered.empty()) Rendered += u'/';
      Rendered += Text("%02X.%02X", Node[0], Node[1]);
    }
    VOID *Buffer = nullptr;
    EXPECT_EQ(gBS->AllocatePool(EfiLoaderData, (Rendered.size() + 1) * 2, &Buffer), EFI_SUCCESS);
    std::copy(Rendered.c_str(), Rendered.c_str() + Rendered.size() + 1,
              static_cast<CHAR16 *>(Buffer));
    return static_cast<CHAR16 *>(Buffer);
  }

  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL Protocol{nullptr, Convert};
};

class BootEntriesTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    FakeToText::Fails = false;
    FakeToText::Calls = 0;
    Firmware.SetLocateResult(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, EFI_SUCCESS, &ToText.Protocol);
    Firmware.SetConfigurationTable({{EFI_DTB_TABLE_GUID, Tree.Data()}});
  }

  void Set(const std::u16string &Name, const Bytes &Data) {
    Firmware.SetVariable(Name, EFI_GLOBAL_VARIABLE, Data);
  }

  // boot.txt of a run, or "" when there is none.
  std::string BootText() {
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    EXPECT_EQ(Run(), EFI_SUCCESS);
    auto Found = Volume.Files.find(u"acpi\\1\\boot.txt");
    return Found == Volume.Files.end() ? "" : AsText(Found->second);
  }

  std::u16string BootLine() {
    std::u16string Output = Firmware.Output();
    size_t Start = Output.find(u"\r\nBoot entries");
    return Start == std::u16string::npos
               ? u""
               : Output.substr(Start + 2, Output.find(u"\r\n", Start + 2) - Start);
  }

  std::string FirmwareLine() {
    std::string Text = AsText(File(u"firmware.txt"));
    size_t Start = Text.find("\nBoot entries: ");
    return Start == std::string::npos ? ""
                                      : Text.substr(Start + 1, Text.find('\n', Start + 1) - Start);
  }

  FakeToText ToText;
  ExactBlock Tree = BlockOf(EmptyDeviceTree());
};

// The form efibootmgr 17 (Debian 12's) printed for these same variables,
// its own rendering of each path set aside for the firmware's.
TEST_F(BootEntriesTest, TheEntriesAreSavedAsEfibootmgrPrintsThem) {
  // Listed out of order, and among names that are no boot options.
  Set(u"BootABCD", Option(0x9, u"Hidden", PCI + END));
  Set(u"Boot0003", Option(0x1, u"UEFI QEMU DVD-ROM QM00005 ", PCI + SATA + END, OVMF_OPTIONAL));
  Set(u"Boot000a", Option(0x1, u"lower case", END));
  Set(u"Boot000", Option(0x1, u"too short", END));
  Set(u"Boot00001", Option(0x1, u"too long", END));
  Set(u"Driver0001", Option(0x1, u"a driver", END));
  Firmware.SetVariable(u"Boot0001", OTHER_GUID, Option(0x1, u"another vendor's", END));
  Set(u"Boot000A", Option(0x0, u"Off", PCI + END));
  Set(u"Boot0000", Option(0x1, u"UiApp", PCI + END));
  Set(u"BootOrder", U16({0x0003, 0x0000, 0xABCD}));
  Set(u"BootNext", U16({0x0010}));
  Set(u"Timeout", U16({5}));
  Set(u"BootCurrent", U16({0x0003}));

  EXPECT_EQ(BootText(),
            "BootNext: 0010\n"
            "BootCurrent: 0003\n"
            "Timeout: 5 seconds\n"
            "BootOrder: 0003,0000,ABCD\n"
            "Boot0000* UiApp\t01.01\n"
            "Boot0003* UEFI QEMU DVD-ROM QM00005 \t01.01/03.12N.....YM....R,Y.\n"
            "Boot000A  Off\t01.01\n"
            "BootABCD* Hidden\t01.01\n");
  EXPECT_EQ(BootLine(),
            u"Boot entries, 4 Boot#### variables, BootOrder of 3, BootCurrent 0003: "
            u"boot.txt\r\n");
  EXPECT_EQ(FirmwareLine(),
            "Boot entries: 4 Boot#### variables, BootOrder of 3, BootCurrent 0003\n");
  EXPECT_EQ(FakeToText::Calls, 4u);
}

// Settings as efibootmgr takes them: a value that is not one UINT16 left
// out, a BootOrder's odd byte dropped, a BootOrder that is missing named.
TEST_F(BootEntriesTest, SettingsOfTheWrongSizeAreLeftOut) {
  const struct {
    const char *Name;
    std::vector<std::pair<std::u16string, Bytes>> Settings;
    const char *Text;
    const char16_t *Facts;
  } Cases[] = {
      {"no BootOrder",
       {{u"Timeout", U16({0})}},
       "Timeout: 0 seconds\nNo BootOrder is set; firmware will attempt recovery\n",
       u"0 Boot#### variables, no BootOrder, no BootCurrent"},
      {"values of other sizes",
       {{u"BootCurrent", U16({1, 2})},
        {u"Timeout", Bytes{5}},
        {u"BootNext", U16({1, 2, 3})},
        {u"BootOrder", U16({0xFFFF, 0x0001}) + Bytes{7}}},
       "BootOrder: FFFF,0001\n",
       u"0 Boot#### variables, BootOrder of 2, no BootCurrent"},
      {"the longest timeout",
       {{u"Timeout", U16({0xFFFF})}, {u"BootOrder", U16({0})}},
       "Timeout: 65535 seconds\nBootOrder: 0000\n",
       u"0 Boot#### variables, BootOrder of 1, no BootCurrent"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Firmware.Variables.clear();
    for (const auto &[Name, Data] : Case.Settings) Set(Name, Data);
    EXPECT_EQ(BootText(), Case.Text);
    EXPECT_EQ(BootLine(), u"Boot entries, " + std::u16string(Case.Facts) + u": boot.txt\r\n");
  }
}

// Descriptions stand as the variable holds them, trailing blanks and all;
// beyond ASCII in UTF-8, as efibootmgr writes them, while control
// characters and surrogate halves, which would break the line or the
// UTF-8, are '?'.
TEST_F(BootEntriesTest, DescriptionsAreWrittenInUtf8) {
  Set(u"Boot0001", Option(0x1, u"Caf\u00e9 \u4e2d\u00a0 ", END));
  Set(u"Boot0002", Option(0x1,
                          u"a\tb\nc\x7f"
                          u"d\u0085e\xd83d\xde00  ",
                          END));
  EXPECT_EQ(BootText(),
            "No BootOrder is set; firmware will attempt recovery\n"
            "Boot0001* Caf\xc3\xa9 \xe4\xb8\xad\xc2\xa0 \t\n"
            "Boot0002* a?b?c?d?e??  \t\n");
}

// What cannot be taken apart is shown in hex, with why: the path list as
// far as the variable holds it, or with no description the whole option.
TEST_F(BootEntriesTest, AMalformedOptionIsShownInHexWithWhy) {
  Set(u"Boot0001", Bytes{0x01, 0x00, 0x00});
  Set(u"Boot0002", Bytes{0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 'A', 0x00, 'B', 0x00});
  Bytes Long = Option(0x1, u"Long", PCI + END);
  Long[4] = 0x20;
  Set(u"Boot0003", Long);
  Set(u"Boot0004", Option(0x1, u"Short", Bytes{0x01, 0x01, 0x03, 0x00} + END));
  Set(u"Boot0005", Option(0x1, u"Past", PCI + Bytes{0x7F, 0xFF, 0x08, 0x00}));
  Set(u"Boot0006", Option(0x1, u"Endless", PCI, OVMF_OPTIONAL));
  EXPECT_EQ(BootText(),
            "No BootOrder is set; firmware will attempt recovery\n"
            "Boot0001  \t010000 (malformed: shorter than its header)\n"
            "Boot0002* \t01000000040041004200 (malformed: description not ended)\n"
            "Boot0003* Long\t01010600021F7FFF0400 (malformed: path list past its end)\n"
            "Boot0004* Short\t010103007FFF0400 (malformed: node shorter than 4 bytes)\n"
            "Boot0005* Past\t01010600021F7FFF0800 (malformed: node past the path list)\n"
            "Boot0006* Endless\t01010600021F (malformed: no end node)\n");
  EXPECT_EQ(FakeToText::Calls, 0u);
}

TEST_F(BootEntriesTest, WithoutTheFirmwaresRenderingAPathIsInHex) {
  Set(u"Boot0001", Option(0x1, u"Disk", PCI + SATA + END, Bytes{'o', 'k', 0}));
  const std::string Expected =
      "No BootOrder is set; firmware will attempt recovery\n"
      "Boot0001* Disk\t01010600021F03120A000200FFFF00007FFF0400ok.\n";
  Firmware.SetLocateResult(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, EFI_NOT_FOUND, nullptr);
  EXPECT_EQ(BootText(), Expected);
  Firmware.SetLocateResult(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, EFI_SUCCESS, &ToText.Protocol);
  FakeToText::Fails = true;
  EXPECT_EQ(BootText(), Expected);
  EXPECT_EQ(FakeToText::Calls, 1u);
}

TEST_F(BootEntriesTest, WhatCannotBeReadSaysSo) {
  Set(u"Boot0001", Option(0x1, u"Shell", END));
  Set(u"Boot0002", Option(0x1, u"Gone", END));
  Set(u"Timeout", U16({3}));
  Firmware.VariableStatus[u"Boot0002"] = EFI_DEVICE_ERROR;
  Firmware.VariableStatus[u"Timeout"] = EFI_DEVICE_ERROR;
  char Failed[48];
  snprintf(Failed, sizeof(Failed), "unreadable, status 0x%llX",
           (unsigned long long)EFI_DEVICE_ERROR);
  EXPECT_EQ(BootText(), std::string("Timeout: ") + Failed +
                            "\nNo BootOrder is set; firmware will attempt recovery\n"
                            "Boot0001* Shell\t\nBoot0002: " +
                            Failed + "\n");
}

// A walk through the names that fails keeps what it found and says where
// it stopped; one that cannot start, or a firmware without variables,
// leaves no boot.txt.
TEST_F(BootEntriesTest, AFailingVariableServiceIsNamed) {
  Set(u"Boot0001", Option(0x1, u"First", END));
  Set(u"Boot0002", Option(0x1, u"Second", END));
  Firmware.NamesBeforeFailure = 1;
  Firmware.NextNameStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(BootText(), "No BootOrder is set; firmware will attempt recovery\nBoot0001* First\t\n");
  EXPECT_EQ(BootLine(), Text("Boot entries, 1 Boot#### variables, no BootOrder, no BootCurrent, "
                             "variables listed up to status 0x%llX: boot.txt\r\n",
                             (unsigned long long)EFI_DEVICE_ERROR));

  // EFI_UNSUPPORTED after a name is a walk that failed, not a firmware
  // without variables; at once, it is one.
  Firmware.NextNameStatus = EFI_UNSUPPORTED;
  EXPECT_EQ(BootText(), "No BootOrder is set; firmware will attempt recovery\nBoot0001* First\t\n");
  EXPECT_EQ(BootLine(), Text("Boot entries, 1 Boot#### variables, no BootOrder, no BootCurrent, "
                             "variables listed up to status 0x%llX: boot.txt\r\n",
                             (unsigned long long)EFI_UNSUPPORTED));
  Firmware.NamesBeforeFailure = 0;
  EXPECT_EQ(BootText(), "");
  EXPECT_EQ(BootLine(), u"Boot entries, not saved: the firmware has no variable service\r\n");

  // A name longer than the walk takes ends it there.
  Firmware.NamesBeforeFailure = ~(size_t)0;
  Firmware.Variables.insert(Firmware.Variables.begin(),
                            {std::u16string(VARIABLE_NAME_LENGTH, u'L'), OTHER_GUID, 7, {1}});
  EXPECT_EQ(BootText(), "");
  EXPECT_EQ(BootLine(),
            Text("Boot entries, 0 Boot#### variables, no BootOrder, no BootCurrent, "
                 "variables listed up to status 0x%llX, not saved: no boot variables\r\n",
                 (unsigned long long)EFI_BUFFER_TOO_SMALL));

  // A walk that goes round in circles ends, each option listed once.
  Firmware.Variables.erase(Firmware.Variables.begin());
  Firmware.NamesInACircle = true;
  EXPECT_EQ(BootText(), "No BootOrder is set; firmware will attempt recovery\nBoot0001* First\t\n"
                        "Boot0002* Second\t\n");
  EXPECT_EQ(BootLine(), Text("Boot entries, 2 Boot#### variables, no BootOrder, no BootCurrent, "
                             "variables listed up to status 0x%llX: boot.txt\r\n",
                             (unsigned long long)EFI_ABORTED));

  Firmware.RuntimeServices.GetNextVariableName = nullptr;
  Firmware.RuntimeServices.GetVariable = nullptr;
  EXPECT_EQ(BootText(), "");
  EXPECT_EQ(BootLine(), u"Boot entries, not saved: the firmware has no variable service\r\n");
  EXPECT_EQ(FirmwareLine(), "Boot entries: the firmware has no variable service\n");
}

}  // namespace
