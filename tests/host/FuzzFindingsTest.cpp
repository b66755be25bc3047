// What the fuzz targets (tests/fuzz/) found, each as a case of its own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "firmware/files/SimpleFileSystem.h"
#include "tests/host/AcpiBuilder.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr BlockPlace PAGE_END = {.AtPageEnd = true};
constexpr UINT64 WRITE_BACK = EFI_MEMORY_WB;
constexpr UINT64 READ_PROTECTED = EFI_MEMORY_RP;
constexpr UINT32 PAST_THE_LAST_TYPE = EfiUnacceptedMemoryType + 1;
constexpr UINT32 OEM_TYPE = 0x70000000;
constexpr UINT32 OS_TYPE = 0x80000000;

int DiskTarget;
const EFI_HANDLE Disk = &DiskTarget;

struct REGION {
  UINT32 Type;
  UINT64 Attribute;
};

// The pages of Block as one region of each of Regions, in their order.
std::vector<EFI_MEMORY_DESCRIPTOR> Over(const ExactBlock &Block, const std::vector<REGION> &Regions) {
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  for (const REGION &Each : Regions) {
    Map.push_back(RegionOf(Block, Each.Type));
    Map.back().Attribute = Each.Attribute;
  }
  return Map;
}

class FuzzFindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Firmware.LoadImageFrom(Disk);
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Volume.Protocol());
  }

  EFI_STATUS Capture() {
    EFI_STATUS Status = CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable);
    EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
    return Status;
  }

  FakeFirmware Firmware;
  FakeVolume Volume;
};

// A root pointer in its own pages, which the memory map lists once for each
// region of a case. Memory of a type not known to hold RAM or firmware data,
// or read-protected, is never read, even where a readable region lists the
// same pages first: a confidential guest dies on unaccepted memory, and a
// read of a device or of read-protected memory can stop any machine.
TEST_F(FuzzFindingsTest, NothingIsReadWhereAnyRegionSaysItCannotBe) {
  const struct {
    const char *Name;
    std::vector<REGION> Regions;
    bool Readable;
  } Cases[] = {
      {"ACPI memory", {{EfiACPIReclaimMemory, WRITE_BACK}}, true},
      {"device memory", {{EfiMemoryMappedIO, 0}}, false},
      {"read-protected loader data", {{EfiLoaderData, WRITE_BACK | READ_PROTECTED}}, false},
      {"PAL code", {{EfiPalCode, WRITE_BACK}}, false},
      {"unaccepted memory", {{EfiUnacceptedMemoryType, WRITE_BACK}}, false},
      {"a type past the last", {{PAST_THE_LAST_TYPE, WRITE_BACK}}, false},
      {"an OEM type", {{OEM_TYPE, WRITE_BACK}}, false},
      {"an OS type", {{OS_TYPE, WRITE_BACK}}, false},
      {"ACPI memory, then the same pages as device memory",
       {{EfiACPIReclaimMemory, WRITE_BACK}, {EfiMemoryMappedIO, 0}},
       false},
      {"ACPI memory, then the same pages as unusable memory",
       {{EfiACPIReclaimMemory, WRITE_BACK}, {EfiUnusableMemory, WRITE_BACK}},
       false},
      {"conventional memory, then the same pages unaccepted",
       {{EfiConventionalMemory, WRITE_BACK}, {EfiUnacceptedMemoryType, WRITE_BACK}},
       false},
      {"ACPI memory, then the same pages read-protected",
       {{EfiACPIReclaimMemory, WRITE_BACK}, {EfiACPIReclaimMemory, WRITE_BACK | READ_PROTECTED}},
       false},
  };
  ExactBlock Rsdp = MakeRsdp({.XsdtAddress = 0}, PAGE_END);
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
  std::u16string Found = Text("Found table:8868E871-E4F1-11D3-BC22-0080C73C8881 @[0x%llX]\r\n",
                              Address(Firmware.ConfigurationEntry(0))) +
                         Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(Rsdp.Data()));
  std::u16string Fields = u"Signature [RSD PTR ]\r\nRevision [2]\r\nOEMID [BOCHS ]\r\n"
                          u"RSDT address= [0x7FE14A0], Length=[0x24]\r\nXSDT address= [0x0]\r\n";
  for (const auto &Case : Cases) {
    Firmware.SetMemoryMap(Over(Rsdp, Case.Regions));
    Firmware.ClearOutput();
    EXPECT_EQ(ReportMain(0, nullptr), 0) << Case.Name;
    EXPECT_EQ(Firmware.Output(), Case.Readable ? Found + Fields : Found) << Case.Name;

    Volume.Files.clear();
    Volume.Folders.clear();
    EFI_STATUS Status = Capture();
    auto Saved = Volume.Files.find(u"acpi\\1\\rsdp.dat");
    EXPECT_EQ(Saved != Volume.Files.end(), Case.Readable) << Case.Name;
    if (Case.Readable && Saved != Volume.Files.end()) {
      EXPECT_EQ(Saved->second, std::vector<UINT8>(Rsdp.Data(), Rsdp.Data() + Rsdp.Size())) << Case.Name;
    }
    // A capture that saves no table has failed.
    EXPECT_EQ(EFI_ERROR(Status), !Case.Readable) << Case.Name;
  }
}

// A memory map the applications could not keep once turned the memory rule
// off. Now only firmware that gives no map at all (EFI_UNSUPPORTED to the
// size query) is read without one; any other failure reads nothing, not
// even the first MiB where this root pointer lies, and says so: the report
// still names each root pointer, the capture makes no folder, and both end
// with the failure's status.
TEST_F(FuzzFindingsTest, AMemoryMapThatCouldNotBeKeptReadsNothingInEitherApplication) {
  const struct {
    const char *Name;
    void (*Arrange)(FakeFirmware &);
    EFI_STATUS Status;  // EFI_SUCCESS: read without a map
  } Cases[] = {
      {"firmware that gives no map", [](FakeFirmware &F) { F.MemoryMapStatus = EFI_UNSUPPORTED; },
       EFI_SUCCESS},
      {"no pool for the map", [](FakeFirmware &F) { F.AllocationsLeft = 0; }, EFI_OUT_OF_RESOURCES},
      {"a second call that fails",
       [](FakeFirmware &F) {
         F.MemoryMapGoodCalls = 1;
         F.MemoryMapStatus = EFI_DEVICE_ERROR;
       },
       EFI_DEVICE_ERROR},
      {"a map that grows with every allocation",
       [](FakeFirmware &F) { F.RegionsAddedByEachAllocation = 40; }, EFI_BUFFER_TOO_SMALL},
      {"success without a map", [](FakeFirmware &F) { F.MemoryMapClaimsSuccess = true; },
       EFI_DEVICE_ERROR},
      {"descriptors of 44 bytes, which leave them misaligned",
       [](FakeFirmware &F) { F.DescriptorSize = 44; }, EFI_DEVICE_ERROR},
  };
  // In the first MiB, which a PC reads without a region.
  ExactBlock Rsdp = MakeRsdp({.RsdtAddress = 0, .XsdtAddress = 0}, {.At = 0xE0010, .Unlisted = true});
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
  std::u16string Found = Text("Found table:8868E871-E4F1-11D3-BC22-0080C73C8881 @[0x%llX]\r\n",
                              Address(Firmware.ConfigurationEntry(0))) +
                         Text("ROOT SYSTEM DESCRIPTION @[0x%llX]\r\n", Address(Rsdp.Data()));
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Each application meets the firmware as the case leaves it.
    for (bool Report : {true, false}) {
      Firmware.MemoryMapStatus = EFI_SUCCESS;
      Firmware.MemoryMapGoodCalls = 0;
      Firmware.MemoryMapClaimsSuccess = false;
      Firmware.AllocationsLeft = ~(size_t)0;
      Firmware.RegionsAddedByEachAllocation = 0;
      Firmware.DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
      Firmware.ExtraRegions.clear();
      Firmware.MemoryMapCalls = 0;
      Firmware.ClearOutput();
      Volume.Files.clear();
      Volume.Folders.clear();
      Volume.Calls.clear();
      Case.Arrange(Firmware);
      if (Report) {
        EXPECT_EQ(ReportMain(0, nullptr), (int)Case.Status);
        if (Case.Status == EFI_SUCCESS) {
          EXPECT_EQ(Firmware.Output().substr(0, Found.size() + 11), Found + u"Signature [");
        } else {
          EXPECT_EQ(Firmware.Output(),
                    Text("Memory map error 0x%llX \r\n", (unsigned long long)Case.Status) + Found);
        }
        EXPECT_TRUE(Volume.Calls.empty());
      } else {
        EXPECT_EQ(Capture(), Case.Status);
        if (Case.Status == EFI_SUCCESS) {
          EXPECT_EQ(Volume.Files.at(u"acpi\\1\\rsdp.dat"), Bytes(Rsdp));
        } else {
          EXPECT_EQ(Firmware.Output(),
                    Text("AcpiCapture: cannot read the memory map: status 0x%llX; nothing "
                         "saved.\r\n",
                         (unsigned long long)Case.Status));
          EXPECT_TRUE(Volume.Calls.empty());
        }
      }
      EXPECT_EQ(Firmware.PoolInUse(), 0u);
    }
  }
}

// Every write fails: the capture ends with the first failure's status and
// leaves no file behind, not even an empty one.
TEST_F(FuzzFindingsTest, AFileWhoseWriteFailedIsNotLeftBehind) {
  ExactBlock Rsdp = MakeRsdp({.XsdtAddress = 0}, PAGE_END);
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
  Firmware.SetMemoryMap(Over(Rsdp, {{EfiACPIReclaimMemory, WRITE_BACK}}));
  Volume.WriteStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Capture(), EFI_DEVICE_ERROR);
  for (const auto &File : Volume.Files) ADD_FAILURE() << "left behind: " << Narrow(File.first);
}

// The report's DSDT cannot be written: its line says so, its status says so
// too, and no dsdt.aml is left behind.
TEST_F(FuzzFindingsTest, AReportWhoseDsdtWasNotSavedSaysSoInItsStatus) {
  ExactBlock Dsdt = MakeDsdt(0x200);
  ExactBlock Fadt = MakeFadt(Address32(Dsdt));
  ExactBlock Xsdt = MakeXsdt({AddressOf(Fadt)});
  ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
  Volume.WriteStatus = EFI_DEVICE_ERROR;
  EXPECT_NE(ReportMain(0, nullptr), 0);
  EXPECT_NE(Firmware.Output().find(u"Write error \r\n"), std::u16string::npos);
  EXPECT_EQ(Volume.Files.count(u"dsdt.aml"), 0u);
  EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
}

// A table signed RSDP besides the root pointer: two files, named as
// acpixtract names them, and no file created twice.
TEST_F(FuzzFindingsTest, ATableSignedRsdpGetsANameOfItsOwn) {
  ExactBlock Signed = MakeTable("RSDP", 0x40);
  ExactBlock Xsdt = MakeXsdt({AddressOf(Signed)});
  ExactBlock Rsdp = MakeRsdp({.XsdtAddress = AddressOf(Xsdt)});
  Firmware.SetConfigurationTable({{EFI_ACPI_20_TABLE_GUID, Rsdp.Data()}});
  EXPECT_EQ(Capture(), EFI_SUCCESS);
  EXPECT_EQ(Volume.Files[u"acpi\\1\\rsdp1.dat"], std::vector<UINT8>(Rsdp.Data(), Rsdp.Data() + Rsdp.Size()));
  EXPECT_EQ(Volume.Files[u"acpi\\1\\rsdp2.dat"],
            std::vector<UINT8>(Signed.Data(), Signed.Data() + Signed.Size()));
  std::set<std::string> Opened;
  for (const std::string &Call : Volume.Calls) {
    if (Call.rfind("Open ", 0) == 0) {
      EXPECT_TRUE(Opened.insert(Call).second) << Call;
    }
  }
}

}  // namespace
