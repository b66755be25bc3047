#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/devicetree/DeviceTree.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/SmbiosBuilder.h"
#include "tests/host/TestSupport.h"

namespace {

const std::u16string NO_ACPI = u"AcpiCapture: the firmware publishes no ACPI tables.\r\n";
const std::u16string NOTHING_READ = u"AcpiCapture: no table could be read; nothing saved.\r\n";

class DeviceTreeTest : public CaptureTest {
 protected:
  void PublishTree(const ExactBlock &Tree) {
    Firmware.SetConfigurationTable({{EFI_DTB_TABLE_GUID, Tree.Data()}});
  }
};

TEST_F(DeviceTreeTest, ADeviceTreeIsSavedWholeAndDtcDecodesIt) {
  ExactBlock Tree = BlockOf(EmptyDeviceTree());
  PublishTree(Tree);

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(),
            NO_ACPI + Text("FDT @ 0x%016llX, length 0x48: fdt.dtb\r\n", AddressOf(Tree)) +
                StateLines() + SavedLine(1, "\\acpi\\1"));
  EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"fdt.dtb", u"firmware.txt", u"memmap.txt"}));
  EXPECT_EQ(File(u"fdt.dtb"), Bytes(Tree));
  EXPECT_EQ(RunOnFile(File(u"fdt.dtb"), "dtc -I dtb -O dts"), "/dts-v1/;\n\n/ {\n};\n");
}

// What is not a device tree, or not all of one that can be read, is not
// saved; the line says why.
TEST_F(DeviceTreeTest, ATreeThatCannotBeReadWholeIsNotSaved) {
  auto With = [](size_t Offset, UINT32 Value) {
    std::vector<UINT8> Tree = EmptyDeviceTree();
    for (int Index = 0; Index < 4; Index++) Tree[Offset + Index] = (UINT8)(Value >> (24 - 8 * Index));
    return Tree;
  };
  auto Cut = [](size_t Length) {
    std::vector<UINT8> Tree = EmptyDeviceTree();
    Tree.resize(Length);
    return Tree;
  };
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    BlockPlace Place;
    const char *Line;
  } Cases[] = {
      {"a bad magic", With(0, 0xEDFE0DD0), {}, "FDT @ 0x%016llX, not saved: bad magic"},
      {"a huge totalsize", With(4, 0xFFFFFF00), {.AtPageEnd = true},
       "FDT @ 0x%016llX, length 0xFFFFFF00, not saved: runs into unreadable memory"},
      {"a totalsize one byte too long", With(4, 73), {.AtPageEnd = true},
       "FDT @ 0x%016llX, length 0x49, not saved: runs into unreadable memory"},
      {"a totalsize short of the header", With(4, 39), {},
       "FDT @ 0x%016llX, length 0x27, not saved: length short of its header"},
      {"a header cut short by unreadable memory", Cut(39), {.AtPageEnd = true},
       "FDT @ 0x%016llX, not saved: header unreadable"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExactBlock Tree = BlockOf(Case.Bytes, Case.Place);
    Firmware.ClearOutput();
    PublishTree(Tree);

    EXPECT_EQ(Run(), EFI_ABORTED);
    EXPECT_EQ(Firmware.Output(), NO_ACPI + Text(Case.Line, AddressOf(Tree)) + u"\r\n" + StateLines(false) + NOTHING_READ);
    EXPECT_TRUE(Volume.Folders.empty());
  }
}

}  // namespace
