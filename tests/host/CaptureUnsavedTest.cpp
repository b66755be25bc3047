#include <gtest/gtest.h>

#include "tests/host/CaptureSupport.h"
#include "tests/host/TestSupport.h"

namespace {

class CaptureUnsavedTest : public CaptureTest {};

// A write-protected volume takes no folder: no table's line may read as if
// the table had been saved, neither by a file name, nor by the bytes of a
// root pointer whose Length is wrong, nor by the MSDM's file.
TEST_F(CaptureUnsavedTest, OnAWriteProtectedVolumeNoLineTellsOfASavedFile) {
  const UINT32 Lengths[] = {0x1000, 0x10, 0x24};
  for (UINT32 Length : Lengths) {
    SCOPED_TRACE(Length);
    FakeVolume CaseVolume;
    CaseVolume.ReadOnly = true;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
    Firmware.ClearOutput();
    ExactBlock Msdm = MakeTable("MSDM", 85);
    ExactBlock Xsdt = MakeValidXsdt({AddressOf(Msdm)});
    ExactBlock Rsdp = MakeValidRsdp(
        {.RsdtAddress = 0, .Length = Length, .XsdtAddress = AddressOf(Xsdt)}, {.AtPageEnd = true});
    Publish({&Rsdp});

    EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), EFI_WRITE_PROTECTED);
    std::u16string RootLine =
        Length == 0x24 ? RsdpLine(Rsdp, nullptr)
                       : Text("RSDP @ 0x%016llX, length 0x%X wrong, 0x24 read, checksum 0x%02X "
                              "right, extended checksum 0x%02X right\r\n",
                              AddressOf(Rsdp), Length, Rsdp.Data()[8], Rsdp.Data()[32]);
    EXPECT_EQ(Firmware.Output(),
              RootLine + Line(Xsdt, nullptr) + Line(Msdm, nullptr) +
                  Text("AcpiCapture: cannot write \\acpi: status 0x%llX\r\n",
                       (unsigned long long)EFI_WRITE_PROTECTED));
    EXPECT_TRUE(CaseVolume.Files.empty());
    EXPECT_TRUE(CaseVolume.Folders.empty());
    EXPECT_EQ(CaseVolume.HandlesStillOpen(), 0u);
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
  }
}

}  // namespace
