#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/devicetree/DeviceTree.h"
#include "capture/smbios/Smbios.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/SmbiosBuilder.h"
#include "tests/host/TestSupport.h"

namespace {

class CaptureUnsavedTest : public CaptureTest {};

// Where no folder can be made, nothing is saved: no line may read as if
// something were, neither by a file name (the MSDM's, an SMBIOS table's, the
// device tree's), nor by the bytes of a root pointer whose Length is wrong.
// The last line names what could not be written.
TEST_F(CaptureUnsavedTest, WhereNoFolderCanBeMadeNoLineTellsOfASavedFile) {
  ExactBlock Msdm = MakeTable("MSDM", 85);
  ExactBlock Xsdt = MakeValidXsdt({AddressOf(Msdm)});
  ExactBlock Smbios = BlockOf(SmbiosTable({EndOfTable()}), {.Below4GiB = true});
  ExactBlock Entry = MakeSmbiosEntryPoint(Address32(Smbios), (UINT16)Smbios.Size());
  ExactBlock Smbios3 = BlockOf(SmbiosTable({EndOfTable()}));
  ExactBlock Entry3 = MakeSmbios3EntryPoint(AddressOf(Smbios3), (UINT32)Smbios3.Size());
  ExactBlock Tree = BlockOf(EmptyDeviceTree());
  std::u16string Others =
      Line(Xsdt, nullptr) + Line(Msdm, nullptr) +
      Text("SMBIOS _SM_ 2.8 @ 0x%016llX, table @ 0x%016llX, length 0x%zX, checksum 0x%02X right, "
           "intermediate checksum 0x%02X right\r\n",
           AddressOf(Entry), AddressOf(Smbios), Smbios.Size(), Entry.Data()[4], Entry.Data()[0x15]) +
      Text("SMBIOS _SM3_ 3.0 @ 0x%016llX, table @ 0x%016llX, length 0x%zX, checksum 0x%02X right\r\n",
           AddressOf(Entry3), AddressOf(Smbios3), Smbios3.Size(), Entry3.Data()[5]) +
      Text("FDT @ 0x%016llX, length 0x%zX\r\n", AddressOf(Tree), Tree.Size());

  const struct {
    const char *Name;
    void (*Arrange)(FakeVolume &);
    const char *Path;
    EFI_STATUS Status;
  } Volumes[] = {
      {"write-protected", [](FakeVolume &Volume) { Volume.ReadOnly = true; }, "\\acpi",
       EFI_WRITE_PROTECTED},
      {"write-protected with earlier runs",
       [](FakeVolume &Volume) {
         Volume.ReadOnly = true;
         Volume.Folders = {u"acpi", u"acpi\\1"};
       },
       "\\acpi", EFI_WRITE_PROTECTED},
      {"the volume does not open",
       [](FakeVolume &Volume) { Volume.OpenVolumeStatus = EFI_DEVICE_ERROR; }, "\\",
       EFI_DEVICE_ERROR},
  };
  const UINT32 Lengths[] = {0x24, 0x1000, 0x10};
  for (const auto &Case : Volumes) {
    for (UINT32 Length : Lengths) {
      SCOPED_TRACE(std::string(Case.Name) + ", RSDP Length " + std::to_string(Length));
      FakeVolume CaseVolume;
      Case.Arrange(CaseVolume);
      Names FoldersBefore = CaseVolume.Folders;
      Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
      ExactBlock Rsdp = MakeValidRsdp(
          {.RsdtAddress = 0, .Length = Length, .XsdtAddress = AddressOf(Xsdt)}, {.AtPageEnd = true});
      Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()},
                                      {SMBIOS_TABLE_GUID, Entry.Data()},
                                      {SMBIOS3_TABLE_GUID, Entry3.Data()},
                                      {EFI_DTB_TABLE_GUID, Tree.Data()}});
      Firmware.ClearOutput();

      EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), Case.Status);
      std::u16string RootLine =
          Length == 0x24 ? RsdpLine(Rsdp, nullptr)
                         : Text("RSDP @ 0x%016llX, length 0x%X wrong, 0x24 read, checksum 0x%02X "
                                "right, extended checksum 0x%02X right\r\n",
                                AddressOf(Rsdp), Length, Rsdp.Data()[8], Rsdp.Data()[32]);
      EXPECT_EQ(Firmware.Output(),
                RootLine + Others + StateLines(false) +
                    Text("AcpiCapture: cannot write %s: status 0x%llX\r\n", Case.Path,
                         (unsigned long long)Case.Status));
      EXPECT_TRUE(CaseVolume.Files.empty());
      EXPECT_EQ(CaseVolume.Folders, FoldersBefore);
      EXPECT_EQ(CaseVolume.HandlesStillOpen(), 0u);
      EXPECT_EQ(Firmware.PoolInUse(), 0u);
    }
  }
}

}  // namespace
