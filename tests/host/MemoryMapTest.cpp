/*
 * Tests the rule that decides whether an address range may be read, given the memory map the
 * firmware reports. A test hands regions to the fake firmware, has LoadMemoryMap copy them into
 * pool memory, then asks ReadablePointer or MemoryMapAllows about ranges. The loaded map is state
 * shared by those functions, outside the fixture, so it lasts until another load or FreeMemoryMap,
 * and TearDown frees it and checks that no pool memory is left. Other tests make the fake fail or
 * grow its map during a load and check both the status and what may be read afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "firmware/memory/MemoryMap.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr UINT64 PAGE = EFI_PAGE_SIZE;
constexpr UINT64 MIB = 0x100000;
// Where these regions lie: below 4 GiB, so that both builds can ask about them.
constexpr UINT64 BASE = 0x40000000;
// The four low attribute bits: uncached, write-combining, write-through and write-back.
constexpr UINT64 CACHED_EVERY_WAY = 0xF;
// How firmware marks what it keeps for the operating system's run time.
constexpr UINT64 RUNTIME = 0x8000000000000000ULL;

// The rule's answer when write-back mapping is not needed (as on PCs) and
// when it is (as on AArch64).
struct ANSWER {
  // The answer with the last argument of MemoryMapAllows false: type, read protection and gaps
  // decide, caching does not.
  bool Plain;
  // The stricter answer, which also needs the write-back attribute. No case here expects it to be
  // true where Plain is false.
  bool WriteBack;
};

// Changes a copy, so the region passed in can be used again. It makes page counts that a start and
// an end cannot express, such as 0 or one whose size overflows.
EFI_MEMORY_DESCRIPTOR WithPages(EFI_MEMORY_DESCRIPTOR Region, UINT64 Pages) {
  Region.NumberOfPages = Pages;
  return Region;
}

class MemoryMapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Some tests have freed the map by now, so freeing with none loaded has to do no harm. The
    // count after it catches a buffer that a load lost on its way.
    FreeMemoryMap();
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
  }

  // The assertion leaves this function and not the test that called it, so after a failed load the
  // test goes on and its later checks fail too. The former map need not be freed first.
  void Load(const std::vector<EFI_MEMORY_DESCRIPTOR> &Regions) {
    Firmware.SetMemoryMap(Regions);
    ASSERT_EQ(LoadMemoryMap(), EFI_SUCCESS);
  }

  static bool Readable(UINT64 Address, UINT64 Length) {
    const VOID *Pointer = ReadablePointer(Address, Length);
    // A pointer that is given must be the address itself; one cut down to fewer bits would be
    // caught here.
    EXPECT_TRUE(Pointer == nullptr || (UINTN)Pointer == Address);
    return Pointer != nullptr;
  }

  // Both answers for the Length bytes at Address; ReadablePointer, built for
  // a PC here, must give the first.
  static ANSWER Ask(UINT64 Address, UINT64 Length) {
    // MemoryMapAllows takes the last byte, not the length. Length must be at least 1, since 0
    // would put Last before Address.
    UINT64 Last = Address + Length - 1;
    ANSWER Answer = {MemoryMapAllows(Address, Last, false), MemoryMapAllows(Address, Last, true)};
    EXPECT_EQ(ReadablePointer(Address, Length) != nullptr, Answer.Plain);
    return Answer;
  }

  // Asks about the range with the map's regions in every order there is.
  void AskInEveryOrder(const std::vector<EFI_MEMORY_DESCRIPTOR> &Regions, UINT64 Address,
                       UINT64 Length, ANSWER Expected) {
    // Indices are permuted because descriptors have no order of their own, and two equal regions
    // still count as different entries.
    std::vector<size_t> Order(Regions.size());
    std::iota(Order.begin(), Order.end(), 0);
    // Starting from the sorted order, next_permutation goes through them all and returns false
    // when it comes back to the start: 6 loads for three regions, 1 for a single one. A loop that
    // tests before its body would skip the first order.
    do {
      std::vector<EFI_MEMORY_DESCRIPTOR> Listed;
      std::string Named = "regions in the order";
      for (size_t Index : Order) {
        Listed.push_back(Regions[Index]);
        Named += " " + std::to_string(Index);
      }
      SCOPED_TRACE(Named);
      // Replaces the map of the last order, so these loads also exercise giving the former buffer
      // back.
      Load(Listed);
      ANSWER Answer = Ask(Address, Length);
      EXPECT_EQ(Answer.Plain, Expected.Plain);
      EXPECT_EQ(Answer.WriteBack, Expected.WriteBack);
    } while (std::next_permutation(Order.begin(), Order.end()));
  }

  // Made anew for each test, so failures and counters that a test sets do not reach the next one.
  FakeFirmware Firmware;
};

// Counted in pages from BASE, the map is reclaim memory in 0 to 2, NVS in page 3, nothing in page
// 4 and reclaim memory again in page 5. Both types are readable, so a range that crosses from one
// to the other is refused for the mixture alone.
TEST_F(MemoryMapTest, ARangeMustLieInRegionsOfOneReadableTypeWithoutAGap) {
  Load({
      Region(EfiACPIReclaimMemory, BASE, BASE + 2 * PAGE),
      Region(EfiACPIReclaimMemory, BASE + 2 * PAGE, BASE + 3 * PAGE),
      Region(EfiACPIMemoryNVS, BASE + 3 * PAGE, BASE + 4 * PAGE),
      // A page's gap, then more of the first type.
      Region(EfiACPIReclaimMemory, BASE + 5 * PAGE, BASE + 6 * PAGE),
  });
  // Ends are exact: 3 * PAGE bytes from BASE stop at the last byte of page 2, and one more touches
  // page 3. A length of 0 counts as one byte. A length of ~0 would end at BASE - 2, before its own
  // start, and must be refused rather than looked up.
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
    // Takes the map away before the next type is loaded, so an answer cannot come from the type
    // before.
    FreeMemoryMap();
  }
  // Two device regions side by side make no readable run either.
  Load({Region(EfiMemoryMappedIO, BASE, BASE + PAGE),
        Region(EfiMemoryMappedIO, BASE + PAGE, BASE + 2 * PAGE)});
  // The 8 bytes lie half in each region. Joining neighbours of one type must not come before the
  // check that the type may be read.
  EXPECT_FALSE(Readable(BASE + PAGE - 4, 8));
}

TEST_F(MemoryMapTest, RegionsListedOutOfOrderStillJoin) {
  // The range starts in page 0 and ends in page 2, and the region that holds its start is listed
  // last, so a single walk in list order would find no beginning. The conventional region over
  // page 1 must not break the run.
  Load({Region(EfiACPIReclaimMemory, BASE + 2 * PAGE, BASE + 3 * PAGE),
        Region(EfiConventionalMemory, BASE + PAGE, BASE + 2 * PAGE),
        Region(EfiACPIReclaimMemory, BASE + PAGE, BASE + 2 * PAGE),
        Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  EXPECT_TRUE(Readable(BASE + 100, 2 * PAGE + 100));
}

TEST_F(MemoryMapTest, ARegionWhoseSizeWrapsAroundDescribesNothing) {
  EFI_MEMORY_DESCRIPTOR Garbage = Region(EfiACPIReclaimMemory, BASE, BASE + PAGE);
  // This is 0x000FFFFFFFFFFFFF pages, or 0xFFFFFFFFFFFFF000 bytes. Added to BASE they wrap round
  // to 0x3FFFF000, below the start, so the region is passed over even though its start looks
  // right.
  Garbage.NumberOfPages = ~0ULL / PAGE;
  Load({Garbage});
  EXPECT_FALSE(Readable(BASE, 36));
}

TEST_F(MemoryMapTest, OnPcsTheFirstMiBIsReadableWithoutARegion) {
  Load({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  // The exemption covers bytes up to 0xFFFFF and not address 0. The range of 37 bytes reaches
  // 0x100000, where no region is listed, so it fails even though 36 of its bytes would pass.
  EXPECT_TRUE(Readable(0xE0000, 36));
  EXPECT_TRUE(Readable(MIB - 36, 36));
  EXPECT_FALSE(Readable(MIB - 36, 37)) << "a range past the first MiB needs the map";
  EXPECT_FALSE(Readable(0, 1)) << "address 0 is never a table";
}

TEST_F(MemoryMapTest, NothingAtOrAbove4GiBIsReadableWithNarrowPointers) {
  // The three pages lie on both sides of 4 GiB, so the map itself allows all the ranges below and
  // the pointer width alone makes the difference. The first range ends at 0xFFFFFFFF, the highest
  // address 32 bits can hold.
  Load({Region(EfiACPIReclaimMemory, 0xFFFFF000ULL, 0x100002000ULL)});
  EXPECT_TRUE(Readable(0xFFFFF000ULL, PAGE));
  EXPECT_EQ(Readable(0xFFFFFFF0ULL, 32), WIDE_POINTERS);
  EXPECT_EQ(Readable(0x100000000ULL, 16), WIDE_POINTERS);
}

// Firmware that gives no map says so when asked for its size.
TEST_F(MemoryMapTest, WithoutAMapOnlyAddressesThatCannotBeMemoryAreRefused) {
  Firmware.MemoryMapStatus = EFI_UNSUPPORTED;
  // An unsupported size query counts as a successful load with no map, which is a different state
  // from a failed load: there nothing may be read, here almost anything may.
  EXPECT_EQ(LoadMemoryMap(), EFI_SUCCESS);
  // The answer to the size query is final; no second call is made and no buffer is taken.
  EXPECT_EQ(Firmware.MemoryMapCalls, 1u);
  EXPECT_TRUE(Readable(BASE, 36));
  // No region names this address, and with a map loaded that would be enough to refuse it.
  EXPECT_TRUE(Readable(0xFEC00000ULL, 16));
  EXPECT_FALSE(Readable(0, 16));
  EXPECT_EQ(Readable(0x100000000ULL, 16), WIDE_POINTERS);
  EXPECT_EQ(MemoryMapShape().Count, 0u);
  EXPECT_EQ(Firmware.PoolInUse(), 0u);
}

// Any other way of ending without a map leaves a map that could not be
// read or kept: then nothing is read at all, not even a PC's first MiB,
// and loading again starts afresh.
TEST_F(MemoryMapTest, AMapThatCouldNotBeKeptLetsNothingBeRead) {
  const struct {
    const char *Name;
    // A plain function pointer is enough because the lambdas capture nothing; they get the fake as
    // an argument. What one sets must be undone at the end of the loop.
    void (*Arrange)(FakeFirmware &);
    EFI_STATUS Status;
  } Cases[] = {
      {"no pool for the map", [](FakeFirmware &F) { F.AllocationsLeft = 0; }, EFI_OUT_OF_RESOURCES},
      {"no pool for the map once it grew",
       [](FakeFirmware &F) {
         // The first allocation succeeds but adds 40 regions, so the buffer is too small by the
         // time it is filled, and the larger one cannot be had.
         F.AllocationsLeft = 1;
         F.RegionsAddedByNextAllocation = 40;
       },
       EFI_OUT_OF_RESOURCES},
      {"the size query fails", [](FakeFirmware &F) { F.MemoryMapStatus = EFI_DEVICE_ERROR; },
       EFI_DEVICE_ERROR},
      {"the size query takes no parameters",
       [](FakeFirmware &F) { F.MemoryMapStatus = EFI_INVALID_PARAMETER; }, EFI_INVALID_PARAMETER},
      {"the second call fails",
       [](FakeFirmware &F) {
         // One good call lets the size query through, so the failure falls on the call that should
         // fill the buffer.
         F.MemoryMapGoodCalls = 1;
         F.MemoryMapStatus = EFI_DEVICE_ERROR;
       },
       EFI_DEVICE_ERROR},
      // Unsupported only means no map when asked for the size.
      {"the second call is unsupported",
       [](FakeFirmware &F) {
         F.MemoryMapGoodCalls = 1;
         F.MemoryMapStatus = EFI_UNSUPPORTED;
       },
       EFI_UNSUPPORTED},
      {"a map that grows with every allocation",
       [](FakeFirmware &F) { F.RegionsAddedByEachAllocation = 40; }, EFI_BUFFER_TOO_SMALL},
      {"success without a map", [](FakeFirmware &F) { F.MemoryMapClaimsSuccess = true; },
       EFI_DEVICE_ERROR},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Firmware.SetMemoryMap({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
    // The count has been raised by the cases before and by their second loads.
    Firmware.MemoryMapCalls = 0;
    Case.Arrange(Firmware);
    // The firmware's own error is passed on. A map that keeps growing ends in
    // EFI_BUFFER_TOO_SMALL, which shows that the attempts are limited.
    EXPECT_EQ(LoadMemoryMap(), Case.Status);
    // The first range has a region, the second lies in the first MiB and the third would be
    // allowed if the firmware merely gave no map. Refusing all three tells a failed load from both
    // other states.
    EXPECT_FALSE(Readable(BASE, 36));
    EXPECT_FALSE(Readable(0xE0000, 36));
    EXPECT_FALSE(Readable(0xFEC00000ULL, 16));
    EXPECT_EQ(MemoryMapShape().Count, 0u);
    // A buffer taken before the failure has to be given back by the load itself, since
    // FreeMemoryMap has not run yet.
    EXPECT_EQ(Firmware.PoolInUse(), 0u);

    // Undoes whatever Arrange set. A case that uses another setting needs a line here, or its
    // failure would carry over. The extra regions go too, so that the growing cases leave a map of
    // one region.
    Firmware.AllocationsLeft = ~(size_t)0;
    Firmware.RegionsAddedByNextAllocation = 0;
    Firmware.RegionsAddedByEachAllocation = 0;
    Firmware.MemoryMapStatus = EFI_SUCCESS;
    Firmware.MemoryMapGoodCalls = 0;
    Firmware.MemoryMapClaimsSuccess = false;
    Firmware.ExtraRegions.clear();
    // Nothing but the fake's settings has changed, so this shows that the failed state does not
    // outlast the next good load.
    EXPECT_EQ(LoadMemoryMap(), EFI_SUCCESS);
    EXPECT_TRUE(Readable(BASE, 36));
    FreeMemoryMap();
  }
}

TEST_F(MemoryMapTest, AMapThatGrowsWhileItsBufferIsTakenIsReadAgain) {
  // The allocation adds more regions than any spare room the size asked
  // for first leaves, so the second call finds the buffer too small.
  Firmware.RegionsAddedByNextAllocation = 40;
  Load({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  // The calls are the size query, the one that finds its buffer too small and the one that fills
  // the larger buffer.
  EXPECT_EQ(Firmware.MemoryMapCalls, 3u);
  // One buffer for each try at filling; the first must be freed, which TearDown checks.
  EXPECT_EQ(Firmware.PoolAllocations, 2u);
  EXPECT_TRUE(Readable(BASE, 36));
  EXPECT_FALSE(Readable(BASE + PAGE, 36));
}

TEST_F(MemoryMapTest, LoadingAgainGivesTheFormerMapBack) {
  Load({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE)});
  Load({Region(EfiACPIReclaimMemory, BASE + PAGE, BASE + 2 * PAGE)});
  // Counts blocks still held: one is the new map, and 2 would mean that the old one was lost.
  EXPECT_EQ(Firmware.PoolInUse(), 1u);
  // The old region must be gone with the old map, not merged into the new one.
  EXPECT_FALSE(Readable(BASE, 36));
  EXPECT_TRUE(Readable(BASE + PAGE, 36));
}

// Types are readable by being known to be memory, so any number past the known ones is refused,
// OEM and OS types included. Type 32 guards against shifting a 32-bit mask by the type: x86 takes
// such a shift modulo 32 and would find type 0, which is readable. Read protection refuses both
// answers, while a missing write-back attribute changes just the second.
TEST_F(MemoryMapTest, OnlyMemoryKnownToBeThereIsRead) {
  const struct {
    const char *Name;
    UINT32 Type;
    UINT64 Attribute;
    ANSWER Expected;
  } Cases[] = {
      {"reserved", EfiReservedMemoryType, EFI_MEMORY_WB, {true, true}},
      {"loader code", EfiLoaderCode, EFI_MEMORY_WB, {true, true}},
      {"loader data", EfiLoaderData, EFI_MEMORY_WB, {true, true}},
      {"boot-services code", EfiBootServicesCode, EFI_MEMORY_WB, {true, true}},
      {"boot-services data", EfiBootServicesData, EFI_MEMORY_WB, {true, true}},
      {"runtime-services code", EfiRuntimeServicesCode, RUNTIME | EFI_MEMORY_WB, {true, true}},
      {"runtime-services data", EfiRuntimeServicesData, RUNTIME | CACHED_EVERY_WAY, {true, true}},
      {"conventional", EfiConventionalMemory, CACHED_EVERY_WAY, {true, true}},
      {"ACPI reclaim", EfiACPIReclaimMemory, EFI_MEMORY_WB, {true, true}},
      {"ACPI NVS", EfiACPIMemoryNVS, EFI_MEMORY_WB, {true, true}},
      {"persistent", EfiPersistentMemory, EFI_MEMORY_WB, {true, true}},
      {"ACPI reclaim mapped uncached", EfiACPIReclaimMemory, EFI_MEMORY_UC, {true, false}},
      {"reserved with no attributes", EfiReservedMemoryType, 0, {true, false}},
      {"ACPI reclaim, read-protected", EfiACPIReclaimMemory, EFI_MEMORY_WB | EFI_MEMORY_RP,
       {false, false}},
      {"conventional, read-protected", EfiConventionalMemory, EFI_MEMORY_RP, {false, false}},
      {"unusable", EfiUnusableMemory, EFI_MEMORY_WB, {false, false}},
      {"MMIO", EfiMemoryMappedIO, EFI_MEMORY_UC, {false, false}},
      {"MMIO port space", EfiMemoryMappedIOPortSpace, EFI_MEMORY_UC, {false, false}},
      {"PAL code", EfiPalCode, EFI_MEMORY_WB, {false, false}},
      {"unaccepted", EfiUnacceptedMemoryType, EFI_MEMORY_WB, {false, false}},
      {"the first type past the known ones", 16, EFI_MEMORY_WB, {false, false}},
      {"type 32", 32, EFI_MEMORY_WB, {false, false}},
      {"the first OEM type", 0x70000000, EFI_MEMORY_WB, {false, false}},
      {"the last OEM type", 0x7FFFFFFF, EFI_MEMORY_WB, {false, false}},
      {"the first OS type", 0x80000000, EFI_MEMORY_WB, {false, false}},
      {"the last OS type", 0xFFFFFFFF, EFI_MEMORY_WB, {false, false}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_MEMORY_DESCRIPTOR Tested = Region(Case.Type, BASE + PAGE, BASE + 2 * PAGE, Case.Attribute);
    {
      SCOPED_TRACE("alone");
      // The range lies well inside the region, so its type and attributes alone settle the answer.
      AskInEveryOrder({Tested}, BASE + PAGE + 8, 36, Case.Expected);
    }
    {
      // Over the end of a region that holds the whole range: whatever is not
      // readable refuses it, whatever is adds nothing.
      SCOPED_TRACE("over part of an ACPI region");
      // The 16 bytes have 8 before the tested region and 8 in it, and the ACPI region holds them
      // all. Reclaim memory mapped uncached therefore still refuses the write-back answer,
      // although a cached region covers the same bytes.
      AskInEveryOrder({Region(EfiACPIReclaimMemory, BASE, BASE + 2 * PAGE), Tested},
                      BASE + PAGE - 8, 16, Case.Expected);
    }
  }
}

TEST_F(MemoryMapTest, RegionsOfOneReadableTypeMustHoldTheRangeInWhateverOrder) {
  // Three adjoining pages of one readable type, which the cases combine, leave out or cover with
  // something else.
  const EFI_MEMORY_DESCRIPTOR Acpi0 = Region(EfiACPIReclaimMemory, BASE, BASE + PAGE);
  const EFI_MEMORY_DESCRIPTOR Acpi1 = Region(EfiACPIReclaimMemory, BASE + PAGE, BASE + 2 * PAGE);
  const EFI_MEMORY_DESCRIPTOR Acpi2 =
      Region(EfiACPIReclaimMemory, BASE + 2 * PAGE, BASE + 3 * PAGE);
  // The same three pages as one region, so a case can add an overlap without breaking the run.
  const EFI_MEMORY_DESCRIPTOR AllAcpi = Region(EfiACPIReclaimMemory, BASE, BASE + 3 * PAGE);
  // Covers the middle page and has no attributes, so it is refused for its type alone.
  const EFI_MEMORY_DESCRIPTOR Mmio1 = Region(EfiMemoryMappedIO, BASE + PAGE, BASE + 2 * PAGE, 0);
  // Two rules meet here: regions of one type must together hold the range, and nothing unreadable
  // may touch it. With MMIO from BASE + PAGE, 4 bytes from BASE + PAGE - 4 end just before it and
  // pass, while a fifth byte touches it and fails. An empty region, or one whose size overflows,
  // neither fills a gap nor refuses anything.
  const struct {
    const char *Name;
    // Kept to three at most; the number of loads grows as the factorial of the count.
    std::vector<EFI_MEMORY_DESCRIPTOR> Regions;
    // Where 3 * PAGE bytes start at BASE + 8 they end 8 bytes past the ACPI pages. The
    // boot-services region there does not hold the start, so neither type has the whole range and
    // it is refused.
    UINT64 Address, Length;
    // The answers part only where an uncached region is touched. A range that stops at the end of
    // the cached page before it gets both.
    ANSWER Expected;
  } Cases[] = {
      {"a run of three regions", {Acpi0, Acpi1, Acpi2}, BASE + 8, 3 * PAGE - 16, {true, true}},
      {"the run of three with a gap", {Acpi0, Acpi2}, BASE + PAGE - 4, PAGE + 8, {false, false}},
      {"one region holds the start, another all of it",
       {Acpi0, AllAcpi}, BASE + 100, 2 * PAGE, {true, true}},
      {"regions of one type that overlap each other",
       {Region(EfiACPIReclaimMemory, BASE, BASE + 2 * PAGE), Acpi1, Acpi2},
       BASE, 3 * PAGE, {true, true}},
      {"two types hold the start, the second all of it",
       {Region(EfiBootServicesData, BASE, BASE + PAGE), AllAcpi}, BASE + 8, 2 * PAGE, {true, true}},
      {"regions of two types, each holding a part",
       {Region(EfiBootServicesData, BASE, BASE + PAGE), Acpi1}, BASE + PAGE - 4, 8,
       {false, false}},
      {"a readable region of another type over the range",
       {AllAcpi, Region(EfiBootServicesData, BASE + PAGE, BASE + 4 * PAGE)},
       BASE + 8, 2 * PAGE, {true, true}},
      {"the range runs past its type's regions into another type's",
       {AllAcpi, Region(EfiBootServicesData, BASE + PAGE, BASE + 4 * PAGE)},
       BASE + 8, 3 * PAGE, {false, false}},
      {"MMIO over the middle of the range", {AllAcpi, Mmio1}, BASE + 8, 3 * PAGE - 16,
       {false, false}},
      {"MMIO starting at the range's last byte", {AllAcpi, Mmio1}, BASE + PAGE - 4, 5,
       {false, false}},
      {"MMIO starting just past the range", {AllAcpi, Mmio1}, BASE + PAGE - 4, 4, {true, true}},
      {"MMIO ending just before the range", {AllAcpi, Mmio1}, BASE + 2 * PAGE, 36, {true, true}},
      {"MMIO ending at the range's first byte", {AllAcpi, Mmio1}, BASE + 2 * PAGE - 1, 36,
       {false, false}},
      {"a read-protected region of the same type over the range",
       {AllAcpi, Region(EfiACPIReclaimMemory, BASE + PAGE, BASE + 2 * PAGE,
                        EFI_MEMORY_WB | EFI_MEMORY_RP)},
       BASE + 8, 2 * PAGE, {false, false}},
      {"a run whose second region is mapped uncached",
       {Acpi0, Region(EfiACPIReclaimMemory, BASE + PAGE, BASE + 2 * PAGE, EFI_MEMORY_UC)},
       BASE + 8, 2 * PAGE - 16, {true, false}},
      {"the cached region of that run", {Acpi0, Region(EfiACPIReclaimMemory, BASE + PAGE,
                                                       BASE + 2 * PAGE, EFI_MEMORY_UC)},
       BASE + 8, PAGE - 8, {true, true}},
      {"a region of 0 pages inside a run",
       {Acpi0, WithPages(Acpi1, 0), Acpi1}, BASE + 8, 2 * PAGE - 16, {true, true}},
      {"an MMIO region of 0 pages inside a run",
       {Acpi0, WithPages(Mmio1, 0), Acpi1}, BASE + 8, 2 * PAGE - 16, {true, true}},
      {"a region of 0 pages where a run breaks",
       {Acpi0, WithPages(Acpi1, 0), Acpi2}, BASE + 8, 3 * PAGE - 16, {false, false}},
      {"a region of 0 pages alone", {WithPages(Acpi0, 0)}, BASE, 1, {false, false}},
      {"an MMIO region whose size wraps around",
       {AllAcpi, WithPages(Region(EfiMemoryMappedIO, BASE, BASE + 1), ~0ULL / PAGE)},
       BASE + 8, 36, {true, true}},
      {"an ACPI region whose size wraps around",
       {WithPages(Acpi0, ~0ULL / PAGE)}, BASE + 8, 36, {false, false}},
      // So many pages that their bytes wrap around to a single page.
      {"an MMIO region whose size in bytes wraps around",
       {AllAcpi, WithPages(Region(EfiMemoryMappedIO, BASE, BASE + 1), (1ULL << 52) + 1)},
       BASE + 8, 36, {true, true}},
      {"an ACPI region whose size in bytes wraps around",
       {WithPages(Acpi0, (1ULL << 52) + 1)}, BASE + 8, 36, {false, false}},
      // A PC reads its first MiB without a region, but never where a region
      // says it must not.
      {"the first MiB without a region", {AllAcpi}, 0xE0000, 36, {true, true}},
      {"the first MiB under MMIO", {AllAcpi, Region(EfiMemoryMappedIO, 0xA0000, 0xC0000, 0)},
       0xA0100, 36, {false, false}},
      {"the first MiB up to MMIO", {AllAcpi, Region(EfiMemoryMappedIO, 0xA0000, 0xC0000, 0)},
       0x9FF00, 0x100, {true, true}},
      {"the first MiB, read-protected",
       {Region(EfiReservedMemoryType, 0xF0000, 0x100000, EFI_MEMORY_RP)}, 0xF0010, 20,
       {false, false}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // The page count (1 << 52) + 1 times 4096 comes to 4096 in 64 bits, so a sum that is checked
    // only after multiplying would take that region for a single ordinary page. The cases with it
    // show that the count is tested first.
    AskInEveryOrder(Case.Regions, Case.Address, Case.Length, Case.Expected);
  }
}

// Descriptors as large as the structure or larger, in steps that keep each
// one 8-byte aligned, are read; any other size is a map that could not be
// kept, and nothing is read.
TEST_F(MemoryMapTest, DescriptorsOfAnyAlignedSizeFromTheStructureUpAreRead) {
  // The size must be at least 40 and a multiple of 8: 32 fails the first rule, 41, 44 and 52 the
  // second, and 39 both. There is no small upper limit, as 4096 is kept and 4100 fails for its
  // alignment.
  const struct {
    UINTN Size;
    bool Kept;
  } Cases[] = {{32, false}, {39, false}, {40, true},  {41, false},  {44, false},
               {48, true},  {52, false}, {64, true},  {4096, true}, {4100, false}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Size);
    Firmware.DescriptorSize = Case.Size;
    const EFI_MEMORY_DESCRIPTOR Mmio = Region(EfiMemoryMappedIO, BASE + PAGE, BASE + 2 * PAGE, 0);
    // Three different types in a row make a wrong step visible: the outer pages must be readable
    // and the middle one not, which a reader that landed between descriptors would not see.
    Firmware.SetMemoryMap({Region(EfiACPIReclaimMemory, BASE, BASE + PAGE), Mmio,
                           Region(EfiBootServicesData, BASE + 2 * PAGE, BASE + 3 * PAGE)});
    EXPECT_EQ(LoadMemoryMap(), Case.Kept ? EFI_SUCCESS : EFI_DEVICE_ERROR);
    EXPECT_EQ(Readable(BASE + 8, 36), Case.Kept);
    // Refused in both outcomes, as MMIO when the map is kept and for want of a usable map when it
    // is not.
    EXPECT_FALSE(Readable(BASE + PAGE + 8, 36));
    EXPECT_EQ(Readable(BASE + 2 * PAGE + 8, 36), Case.Kept);
    EXPECT_FALSE(Readable(BASE + 3 * PAGE + 8, 36));
    MEMORY_MAP_SHAPE Shape = MemoryMapShape();
    // A rejected map reports no descriptors, so a caller that loops over Count reads none of it.
    EXPECT_EQ(Shape.Count, Case.Kept ? 3u : 0u);
    if (Case.Kept) {
      EXPECT_EQ(Shape.DescriptorSize, Case.Size);
      EFI_MEMORY_DESCRIPTOR Copied;
      GetMemoryMapDescriptor(1, Copied);
      // Copied starts uninitialised and the comparison takes in the padding after Type, so the
      // whole structure has to be copied byte for byte. Index 1 also shows that the step is the
      // firmware's size and not the structure's.
      EXPECT_EQ(std::memcmp(&Copied, &Mmio, sizeof(Copied)), 0);
    }
    FreeMemoryMap();
  }
}

}  // namespace
