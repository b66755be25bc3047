#include <gtest/gtest.h>

#include <vector>

#include "firmware/MemoryMap.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr UINT64 PAGE = EFI_PAGE_SIZE;
constexpr UINT64 MIB = 0x100000;
// Where these regions lie: below 4 GiB, so that both builds can ask about them.
constexpr UINT64 BASE = 0x40000000;

class MemoryMapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeMemoryMap();
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
  }

  void Load(const std::vector<EFI_MEMORY_DESCRIPTOR> &Regions) {
    Firmware.SetMemoryMap(Regions);
    ASSERT_EQ(LoadMemoryMap(), EFI_SUCCESS);
  }

  static bool Readable(UINT64 Address, UINT64 Length) {
    const VOID *Pointer = ReadablePointer(Address, Length);
    EXPECT_TRUE(Pointer == nullptr || (UINTN)Pointer == Address);
    return Pointer != nullptr;
  }

  FakeFirmware Firmware;
};

TEST_F(MemoryMapTest, ARangeMustLieInRegionsOfOneReadableTypeWithoutAGap) {
  Load({
      Region(EfiACPIReclaimMemory, BASE, BASE + 2 * PAGE),
      Region(EfiACPIReclaimMemory, BASE + 2 * PAGE, BASE + 3 * PAGE),
      Region(EfiACPIMemoryNVS, BASE + 3 * PAGE, BASE + 4 * PAGE),
      // A page's gap, then more of the first type.
      Region(EfiACPIReclaimMemory, BASE + 5 * PAGE, BASE + 6 * PAGE),
  });
  const struct {
    const char *Name;
    UINT64 Address, Length;
    bool Readable;
  } Cases[] = {
      {"the first byte", BASE, 1, true},
      {"a whole region", BASE, 2 * PAGE, true},
      {"the last byte of a region", BASE + 2 * PAGE - 1, 1, true},
      {"across two adjacent regions of one type", BASE + PAGE, 2 * PAGE, true},
      {"through to the end of the run", BASE, 3 * PAGE, true},
      {"one byte on into a region of another type", BASE, 3 * PAGE + 1, false},
      {"a region of another type alone", BASE + 3 * PAGE, PAGE, true},
      {"starting before the first region", BASE - 1, 2, false},
      {"across a gap between regions of one type", BASE + 5 * PAGE - 1, 2, false},
      {"in the gap", BASE + 4 * PAGE, 1, false},
      {"a length of 0 asks about the byte at the address", BASE + 6 * PAGE - 1, 0, true},
      {"a length of 0 in the gap", BASE + 4 * PAGE, 0, false},
      {"a length that wraps around", BASE, ~0ULL, false},
      {"address 0", 0, 16, false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Readable(Case.Address, Case.Length), Case.Readable) << Case.Name;
  }
}

TEST_F(MemoryMapTest, DeviceMemoryAndUnusableMemoryAreNeverRead) {
  const struct {
    UINT32 Type;
    bool Readable;
  } Cases[] = {
      {EfiMemoryMappedIO, false},       {EfiMemoryMappedIOPortSpace, false},
      {EfiUnusableMemory, false},       {EfiReservedMemoryType, true},
      {EfiACPIReclaimMemory, true},     {EfiACPIMemoryNVS, true},
      {EfiConventionalMemory, true},    {EfiBootServicesData, true},
      {EfiRuntimeServicesData, true},   {EfiPersistentMemory, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Type);
    Load({Region(Case.Type, BASE, BASE + PAGE)});
    EXPECT_EQ(Readable(BASE + 8, 36), Case.Readable);
    FreeMemoryMap();
  }
  // Two device regions side by side make no readable run either.
  Load({Region(EfiMemoryMappedIO, BASE, BASE + PAGE),
        Region(EfiMemoryMappedIO, BASE + PAGE, BASE + 2 * PAGE)});
  EXPECT_FALSE(Readable(BASE + PAGE - 4, 8));
}

TEST_F(MemoryMapTest, RegionsListedOutOfOrderStillJoin) {
  Load({Region(EfiACPIReclaimMemory, BASE + 2 * PAGE, BASE + 3 * PAGE),
        Region(EfiConventionalMemory, BASE + PAGE, BASE + 2 * PAGE),
        Region(EfiACPIReclaimMemory, BASE + PAGE, BASE + 2 * PAGE),
        Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  EXPECT_TRUE(Readable(BASE + 100, 2 * PAGE + 100));
}

TEST_F(MemoryMapTest, ARegionWhoseSizeWrapsAroundDescribesNothing) {
  EFI_MEMORY_DESCRIPTOR Garbage = Region(EfiACPIReclaimMemory, BASE, BASE + PAGE);
  Garbage.NumberOfPages = ~0ULL / PAGE;
  Load({Garbage});
  EXPECT_FALSE(Readable(BASE, 36));
}

TEST_F(MemoryMapTest, OnPcsTheFirstMiBIsReadableWithoutARegion) {
  Load({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  EXPECT_TRUE(Readable(0xE0000, 36));
  EXPECT_TRUE(Readable(MIB - 36, 36));
  EXPECT_FALSE(Readable(MIB - 36, 37)) << "a range past the first MiB needs the map";
  EXPECT_FALSE(Readable(0, 1)) << "address 0 is never a table";
}

TEST_F(MemoryMapTest, NothingAtOrAbove4GiBIsReadableWithNarrowPointers) {
  Load({Region(EfiACPIReclaimMemory, 0xFFFFF000ULL, 0x100002000ULL)});
  EXPECT_TRUE(Readable(0xFFFFF000ULL, PAGE));
  EXPECT_EQ(Readable(0xFFFFFFF0ULL, 32), WIDE_POINTERS);
  EXPECT_EQ(Readable(0x100000000ULL, 16), WIDE_POINTERS);
}

TEST_F(MemoryMapTest, WithoutAMapOnlyAddressesThatCannotBeMemoryAreRefused) {
  const EFI_STATUS Failures[] = {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER};
  for (EFI_STATUS Failure : Failures) {
    Firmware.MemoryMapStatus = Failure;
    EXPECT_EQ(LoadMemoryMap(), Failure);
    EXPECT_TRUE(Readable(BASE, 36));
    EXPECT_TRUE(Readable(0xFEC00000ULL, 16));
    EXPECT_FALSE(Readable(0, 16));
    EXPECT_EQ(Readable(0x100000000ULL, 16), WIDE_POINTERS);
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
  }
}

TEST_F(MemoryMapTest, AMapThatCannotBeKeptInPoolMemoryLeavesTheRuleWithoutAMap) {
  Firmware.SetMemoryMap({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  Firmware.AllocationsLeft = 0;
  EXPECT_EQ(LoadMemoryMap(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Readable(BASE + 2 * PAGE, 16));
}

TEST_F(MemoryMapTest, AMapThatGrowsWhileItsBufferIsTakenIsReadAgain) {
  // The allocation adds more regions than any spare room the size asked
  // for first leaves, so the second call finds the buffer too small.
  Firmware.RegionsAddedByNextAllocation = 40;
  Load({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  EXPECT_EQ(Firmware.MemoryMapCalls, 3u);
  EXPECT_EQ(Firmware.PoolAllocations, 2u);
  EXPECT_TRUE(Readable(BASE, 36));
  EXPECT_FALSE(Readable(BASE + PAGE, 36));
}

TEST_F(MemoryMapTest, LoadingAgainGivesTheFormerMapBack) {
  Load({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  Load({Region(EfiACPIReclaimMemory, BASE + PAGE, BASE + 2 * PAGE)});
  EXPECT_EQ(Firmware.PoolInUse(), 1u);
  EXPECT_FALSE(Readable(BASE, 36));
  EXPECT_TRUE(Readable(BASE + PAGE, 36));
}

}  // namespace
