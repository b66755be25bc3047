#include "tests/fuzz/FuzzFirmware.h"

#include "capture/Smbios.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acpi/Acpi.h"
#include "firmware/MemoryMap.h"
#include "firmware/SimpleFileSystem.h"

namespace {

constexpr UINT64 PAGE = EFI_PAGE_SIZE;
constexpr size_t ARENA_PAGES = (FUZZ_ARENA_END - FUZZ_ARENA_START) / PAGE;
// Enough for every table firmware hands over, few enough that a run stays short.
constexpr size_t MAX_BLOCKS = 64;
constexpr size_t MAX_RECORDS = 256;
// Raw addresses in page 0, which Linux keeps unmapped, move to page 1: the
// first MiB is memory on every PC.
constexpr UINT64 FIRST_MAPPABLE = FUZZ_LOW_START;

int DiskTarget;
const EFI_HANDLE Disk = &DiskTarget;

// Page 0 is memory on a PC, and the first MiB counts as readable there, but
// Linux never maps page 0. A run that reads it at or above the lowest
// address in page 0 that some block holds (as a table's field would) is
// abandoned rather than taken as a finding; a read of page 0 below that is
// a null pointer's, and stays one.
sigjmp_buf gAbandon;
volatile bool gInApplication = false;
UINT64 gLowestPage0Pointer = FUZZ_LOW_START;
bool gAbandoned = false;
struct sigaction gEarlierHandler;

void OnSegv(int Signal, siginfo_t *Info, void *Context) {
  UINT64 Address = (UINTN)Info->si_addr;
  if (gInApplication && Address >= gLowestPage0Pointer && Address < FUZZ_LOW_START) {
    gInApplication = false;
    siglongjmp(gAbandon, 1);
  }
  if ((gEarlierHandler.sa_flags & SA_SIGINFO) != 0) {
    gEarlierHandler.sa_sigaction(Signal, Info, Context);
  } else if (gEarlierHandler.sa_handler != SIG_DFL && gEarlierHandler.sa_handler != SIG_IGN) {
    gEarlierHandler.sa_handler(Signal);
  } else {
    signal(Signal, SIG_DFL);
    raise(Signal);
  }
}

const EFI_GUID NearAcpi20Guid = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x80}};

// The input, read front to back; past its end every field is 0.
struct READER {
  const UINT8 *Data;
  size_t Size;
  size_t At = 0;

  bool Done() const { return At >= Size; }
  UINT64 Read(size_t Bytes) {
    UINT64 Value = 0;
    for (size_t Index = 0; Index < Bytes; Index++, At++) {
      if (At < Size) Value |= (UINT64)Data[At] << (8 * Index);
    }
    return Value;
  }
  UINT8 U8() { return (UINT8)Read(1); }
  UINT16 U16() { return (UINT16)Read(2); }
};

struct POINTER {
  UINT8 Kind;
  UINT8 Block;
  INT32 Offset;
  UINT64 Raw;
};

POINTER ReadPointer(READER &Input) {
  POINTER Pointer{};
  Pointer.Kind = Input.U8() % FUZZ_POINTER_KINDS;
  if (Pointer.Kind == FUZZ_IN_BLOCK) {
    Pointer.Block = Input.U8();
    Pointer.Offset = (int16_t)Input.U16();
  } else if (Pointer.Kind == FUZZ_RAW32) {
    Pointer.Raw = Input.Read(4);
  } else if (Pointer.Kind == FUZZ_RAW64) {
    Pointer.Raw = Input.Read(8);
  }
  return Pointer;
}

struct RECORD {
  UINT8 Kind;
  UINT8 Byte;      // guid, type, block or fault
  UINT8 Byte2;     // attributes, width or where the checksum goes
  UINT16 Offset;   // offset, start or amount
  UINT16 Length;   // length or pages
  POINTER Pointer;
};

bool ReadableType(UINT32 Type) {
  switch (Type) {
    case EfiReservedMemoryType:
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiConventionalMemory:
    case EfiACPIReclaimMemory:
    case EfiACPIMemoryNVS:
    case EfiPersistentMemory:
      return true;
    default:
      return false;
  }
}

// What a region's type byte names: the defined types and the one past them,
// the OEM range and the OS range.
UINT32 RegionType(UINT8 Byte) {
  if (Byte < 0xC0) return Byte % (EfiUnacceptedMemoryType + 2);
  return (Byte < 0xE0 ? 0x70000000u : 0x80000000u) + Byte;
}

UINT64 RegionAttributes(UINT8 Byte) {
  UINT64 Attributes = 0;
  for (size_t Bit = 0; Bit < 8; Bit++) {
    if ((Byte >> Bit & 1) != 0) Attributes |= FUZZ_ATTRIBUTES[Bit];
  }
  return Attributes;
}

// Whether a region's end lies at or past the end of the address space: a
// size that is garbage, and a region that holds nothing.
bool Wraps(const EFI_MEMORY_DESCRIPTOR &Region) {
  return Region.NumberOfPages > (~0ULL - Region.PhysicalStart) / PAGE;
}

// Maps the first MiB and the arena afresh, zeroed and writable, with the page
// behind the arena inaccessible.
void ResetMemory() {
  void *Mapped = mmap((void *)(UINTN)FUZZ_LOW_START, FUZZ_ARENA_END + PAGE - FUZZ_LOW_START,
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (Mapped != (void *)(UINTN)FUZZ_LOW_START) {
    perror("mmap of the fuzzer's memory");
    std::abort();
  }
  mprotect((void *)(UINTN)FUZZ_ARENA_END, PAGE, PROT_NONE);
}

class BUILDER {
 public:
  BUILDER(FuzzFirmware &World) : World(World) {}

  void Decode(READER &Input) {
    for (size_t Count = 0; !Input.Done() && Count < MAX_RECORDS; Count++) {
      RECORD Record{};
      Record.Kind = Input.U8() % FUZZ_RECORD_KINDS;
      switch (Record.Kind) {
        case FUZZ_BLOCK:
          AddBlock(Input);
          continue;
        case FUZZ_ENTRY:
          Record.Byte = Input.U8();
          Record.Pointer = ReadPointer(Input);
          break;
        case FUZZ_REGION:
          Record.Byte = Input.U8();
          Record.Byte2 = Input.U8();
          Record.Pointer = ReadPointer(Input);
          Record.Length = Input.U8();
          Regions.push_back(NewRegion(Record));
          continue;
        case FUZZ_LINK:
          Record.Byte = Input.U8();
          Record.Offset = Input.U16();
          Record.Byte2 = Input.U8();
          Record.Pointer = ReadPointer(Input);
          break;
        case FUZZ_CHECKSUM:
          Record.Byte = Input.U8();
          Record.Offset = Input.U16();
          Record.Length = Input.U16();
          Record.Byte2 = Input.U8();
          break;
        case FUZZ_VOLUME:
          Record.Byte = Input.U8();
          Record.Offset = Input.U16();
          break;
      }
      Records.push_back(Record);
    }
  }

  // Everything that names a block, once all are placed, in input order.
  void Finish() {
    std::vector<EFI_CONFIGURATION_TABLE> Entries;
    for (const RECORD &Record : Records) {
      if (Record.Kind == FUZZ_ENTRY) {
        Entries.push_back({Guid(Record.Byte), (VOID *)(UINTN)Resolve(Record.Pointer, sizeof(VOID *))});
      } else if (Record.Kind == FUZZ_LINK) {
        Link(Record);
      } else if (Record.Kind == FUZZ_CHECKSUM) {
        Checksum(Record);
      } else if (Record.Kind == FUZZ_VOLUME) {
        Fault((FUZZ_FAULT)(Record.Byte % FUZZ_FAULTS), Record.Offset);
      }
    }
    for (size_t Index = 0; Index < Regions.size(); Index++) ResolveRegion(Index);
    gLowestPage0Pointer = FUZZ_LOW_START;
    for (const FUZZ_BLOCK_PLACE &Placed : World.Blocks) {
      const auto *Bytes = (const UINT8 *)(UINTN)Placed.Address;
      for (size_t At = 0; At + 4 <= Placed.Size; At++) {
        UINT32 Value;
        std::memcpy(&Value, Bytes + At, sizeof(Value));
        if (Value != 0 && Value < gLowestPage0Pointer) gLowestPage0Pointer = Value;
      }
    }
    World.Firmware.SetConfigurationTable(Entries);
    World.Firmware.SetMemoryMap(Regions);
    if (std::getenv("FUZZ_CONSOLE") != nullptr) Show(Entries);
    Protect();
    World.Firmware.LoadImageFrom(Disk);
    if (HasVolume) {
      World.Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                     World.Volume.Protocol());
    }
  }

 private:
  void Show(const std::vector<EFI_CONFIGURATION_TABLE> &Entries) const {
    for (const FUZZ_BLOCK_PLACE &Placed : World.Blocks) {
      std::fprintf(stderr, "block 0x%llX, 0x%zX bytes\n", (unsigned long long)Placed.Address,
                   Placed.Size);
    }
    for (const EFI_MEMORY_DESCRIPTOR &Region : Regions) {
      std::fprintf(stderr, "region type 0x%X at 0x%llX, 0x%llX pages, attributes 0x%llX\n",
                   Region.Type, (unsigned long long)Region.PhysicalStart,
                   (unsigned long long)Region.NumberOfPages, (unsigned long long)Region.Attribute);
    }
    for (const EFI_CONFIGURATION_TABLE &Entry : Entries) {
      std::fprintf(stderr, "entry %08X at 0x%llX\n", Entry.VendorGuid.Data1,
                   (unsigned long long)(UINTN)Entry.VendorTable);
    }
  }

  void AddBlock(READER &Input) {
    UINT8 Place = Input.U8();
    size_t Size = Input.U16();
    size_t Count = Input.U16();
    UINT64 Address = 0;
    size_t Pages = 0;
    UINT8 Where = Place & 3;
    if (Where == 3) {
      Address = (LowNext + 15) / 16 * 16;
      if (Address + Size > FUZZ_ARENA_START) Address = 0;
      else LowNext = Address + Size;
    } else {
      size_t Inside = Where == 1 ? 4 * (Place >> 5) : 0;
      size_t Behind = Where == 2 ? 1 : 0;
      Pages = (Inside + Size + Behind + PAGE - 1) / PAGE;
      if (Pages == 0) Pages = 1;
      if (NextPage + Pages <= ARENA_PAGES && World.Blocks.size() < MAX_BLOCKS) {
        UINT64 First = FUZZ_ARENA_START + NextPage * PAGE;
        Address = Where == 1 ? First + Inside : First + Pages * PAGE - Size - Behind;
        NextPage += Pages + 1;
      }
    }
    std::vector<UINT8> Bytes(Size, 0);
    for (size_t Index = 0; Index < Count; Index++) {
      UINT8 Byte = Input.U8();
      if (Index < Size) Bytes[Index] = Byte;
    }
    if (Address == 0) return;
    if (Size != 0) std::memcpy((VOID *)(UINTN)Address, Bytes.data(), Size);
    World.Blocks.push_back({Address, Size});
    UINT32 Type = FUZZ_BLOCK_REGION_TYPES[(Place >> 2) & 7];
    if (Type != 0) {
      EFI_MEMORY_DESCRIPTOR Own{};
      Own.Type = Type;
      Own.PhysicalStart = Address / PAGE * PAGE;
      Own.NumberOfPages = Pages != 0 ? Pages : (Address + Size - Own.PhysicalStart + PAGE - 1) / PAGE;
      Own.Attribute = EFI_MEMORY_WB;  // as firmware gives the regions of its tables
      Regions.push_back(Own);
      RegionStarts.push_back({});
    }
  }

  EFI_MEMORY_DESCRIPTOR NewRegion(const RECORD &Record) {
    EFI_MEMORY_DESCRIPTOR Region{};
    Region.Type = RegionType(Record.Byte);
    Region.Attribute = RegionAttributes(Record.Byte2);
    // The start and a wrapping size are known once the blocks are placed.
    Region.NumberOfPages = Record.Length;
    RegionStarts.push_back(Record.Pointer);
    RegionStarts.back().Kind += FUZZ_POINTER_KINDS;  // marks a start still to resolve
    return Region;
  }

  // A region that the fake cannot back with memory is not readable; one that
  // runs past the arena is cut at its end.
  void ResolveRegion(size_t Index) {
    POINTER Start = RegionStarts[Index];
    if (Start.Kind < FUZZ_POINTER_KINDS) return;
    Start.Kind -= FUZZ_POINTER_KINDS;
    EFI_MEMORY_DESCRIPTOR &Region = Regions[Index];
    Region.PhysicalStart = Resolve(Start) / PAGE * PAGE;
    if (Region.NumberOfPages == FUZZ_WRAPPING_PAGES) {
      Region.NumberOfPages = (~0ULL - Region.PhysicalStart) / PAGE + 2;
      return;
    }
    if (!Readable(Region)) return;
    if (Region.PhysicalStart >= FUZZ_ARENA_END) {
      Region.Type = EfiMemoryMappedIO;
    } else if (Region.PhysicalStart + Region.NumberOfPages * PAGE > FUZZ_ARENA_END) {
      Region.NumberOfPages = (FUZZ_ARENA_END - Region.PhysicalStart) / PAGE;
    }
  }

  static bool Readable(const EFI_MEMORY_DESCRIPTOR &Region) {
    return ReadableType(Region.Type) && (Region.Attribute & EFI_MEMORY_RP) == 0;
  }

  // A page of the arena is mapped when readable regions cover it and no
  // other region does; a region whose size wraps around covers nothing.
  void Protect() {
    std::vector<UINT8> Covered(ARENA_PAGES, 0);
    constexpr UINT8 READABLE = 1, REFUSED = 2;
    for (const EFI_MEMORY_DESCRIPTOR &Region : Regions) {
      if (Wraps(Region)) continue;
      UINT64 Start = Region.PhysicalStart;
      UINT64 End = Start + Region.NumberOfPages * PAGE;
      if (End <= FUZZ_ARENA_START || Start >= FUZZ_ARENA_END) continue;
      size_t First = Start <= FUZZ_ARENA_START ? 0 : (Start - FUZZ_ARENA_START) / PAGE;
      size_t Last = End >= FUZZ_ARENA_END ? ARENA_PAGES : (End - FUZZ_ARENA_START) / PAGE;
      for (size_t Page = First; Page < Last; Page++) Covered[Page] |= Readable(Region) ? READABLE : REFUSED;
    }
    World.OpenPages.assign(ARENA_PAGES, false);
    for (size_t Page = 0; Page < ARENA_PAGES; Page++) World.OpenPages[Page] = Covered[Page] == READABLE;
    for (size_t Page = 0; Page < ARENA_PAGES;) {
      size_t End = Page;
      bool Open = Covered[Page] == READABLE;
      while (End < ARENA_PAGES && (Covered[End] == READABLE) == Open) End++;
      if (!Open) {
        mprotect((void *)(UINTN)(FUZZ_ARENA_START + Page * PAGE), (End - Page) * PAGE, PROT_NONE);
      }
      Page = End;
    }
  }

  // The address a pointer names, cut to the Width bytes of what holds it.
  UINT64 Resolve(const POINTER &Pointer, size_t Width = sizeof(UINT64)) const {
    UINT64 Address = 0;
    if (Pointer.Kind == FUZZ_IN_BLOCK) {
      if (World.Blocks.empty()) return 0;
      Address = World.Blocks[Pointer.Block % World.Blocks.size()].Address + (int64_t)Pointer.Offset;
    } else if (Pointer.Kind == FUZZ_RAW32 || Pointer.Kind == FUZZ_RAW64) {
      Address = Pointer.Raw;
    }
    if (Width < sizeof(UINT64)) Address &= ~0ULL >> (64 - 8 * Width);
    if (Address != 0 && Address < FIRST_MAPPABLE) Address += FIRST_MAPPABLE;
    return Address;
  }

  static EFI_GUID Guid(UINT8 Byte) {
    switch (Byte % FUZZ_GUIDS) {
      case FUZZ_ACPI10:
        return ACPI_TABLE_GUID;
      case FUZZ_ACPI20:
        return EFI_ACPI_20_TABLE_GUID;
      case FUZZ_SMBIOS:
        return SMBIOS_TABLE_GUID;
      default:
        return NearAcpi20Guid;
    }
  }

  const FUZZ_BLOCK_PLACE *Block(UINT8 Index) const {
    return World.Blocks.empty() ? nullptr : &World.Blocks[Index % World.Blocks.size()];
  }

  void Link(const RECORD &Record) {
    const FUZZ_BLOCK_PLACE *Target = Block(Record.Byte);
    size_t Width = (Record.Byte2 & 1) != 0 ? 8 : 4;
    if (Target == nullptr || Record.Offset + Width > Target->Size) return;
    UINT64 Value = Resolve(Record.Pointer, Width);
    std::memcpy((UINT8 *)(UINTN)Target->Address + Record.Offset, &Value, Width);
  }

  void Checksum(const RECORD &Record) {
    const FUZZ_BLOCK_PLACE *Target = Block(Record.Byte);
    if (Target == nullptr || Record.Offset >= Target->Size) return;
    size_t Left = Target->Size - Record.Offset;
    size_t Length = Record.Length == 0 || Record.Length > Left ? Left : Record.Length;
    if (Record.Byte2 >= Length) return;
    auto *Bytes = (UINT8 *)(UINTN)Target->Address + Record.Offset;
    UINT8 Sum = 0;
    for (size_t Index = 0; Index < Length; Index++) {
      if (Index != Record.Byte2) Sum += Bytes[Index];
    }
    Bytes[Record.Byte2] = (UINT8)(0 - Sum);
  }

  void Fault(FUZZ_FAULT Fault, UINT16 Amount) {
    FakeVolume &Volume = World.Volume;
    switch (Fault) {
      case FUZZ_FREE_BYTES:
        Volume.FreeBytes = 16 * (size_t)Amount;
        break;
      case FUZZ_WRITE_FAILS:
        Volume.WriteStatus = EFI_DEVICE_ERROR;
        break;
      case FUZZ_READ_ONLY:
        Volume.ReadOnly = true;
        break;
      case FUZZ_WRITE_LIMIT:
        Volume.WriteLimit = Amount;
        break;
      case FUZZ_OLD_FOLDERS:
        Volume.Folders.insert(u"acpi");
        for (UINT16 Number = 1; Number <= Amount % 16; Number++) {
          Volume.Folders.insert(u"acpi\\" + Widen(std::to_string(Number)));
        }
        break;
      case FUZZ_OLD_DSDT:
        World.OldDsdt.assign(Amount, 0xEE);
        World.HadOldDsdt = true;
        Volume.Files[u"dsdt.aml"] = World.OldDsdt;
        break;
      case FUZZ_GET_INFO_FAILS:
        Volume.GetInfoStatus = EFI_DEVICE_ERROR;
        break;
      case FUZZ_SET_INFO_FAILS:
        Volume.SetInfoStatus = EFI_DEVICE_ERROR;
        break;
      case FUZZ_NO_VOLUME:
        HasVolume = false;
        break;
      case FUZZ_OPEN_VOLUME_FAILS:
        Volume.OpenVolumeStatus = EFI_DEVICE_ERROR;
        break;
      case FUZZ_FAULTS:
        break;
    }
  }

  FuzzFirmware &World;
  std::vector<RECORD> Records;
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions;
  std::vector<POINTER> RegionStarts;  // by region; a block's own needs none
  size_t NextPage = 0;
  UINT64 LowNext = FUZZ_LOW_BLOCKS;
  bool HasVolume = true;
};

}  // namespace

namespace {

// A failed expectation ends the run with SIGABRT, which the fuzzer keeps as
// a crash; GoogleTest's own break_on_failure raises SIGTRAP, which it does not.
class ABORT_ON_FAILURE : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult &Result) override {
    if (!Result.failed() || gAbandoned) return;
    std::fprintf(stderr, "%s:%d: Failure\n%s\n", Result.file_name(), Result.line_number(),
                 Result.message());
    std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Only this listener reports: the default one would print the failures of
  // abandoned runs too.
  testing::TestEventListeners &Listeners = testing::UnitTest::GetInstance()->listeners();
  delete Listeners.Release(Listeners.default_result_printer());
  Listeners.Append(new ABORT_ON_FAILURE);
  // Installed before libFuzzer's own handler, which calls it first.
  struct sigaction Action = {};
  Action.sa_sigaction = OnSegv;
  Action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &Action, &gEarlierHandler);
  void *Mapped = mmap((void *)(UINTN)FUZZ_LOW_START, FUZZ_ARENA_END + PAGE - FUZZ_LOW_START,
                      PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Mapped != (void *)(UINTN)FUZZ_LOW_START) {
    perror("the fuzzer's memory below 9 MiB is taken");
    std::abort();
  }
  return 0;
}

FuzzFirmware::FuzzFirmware(const UINT8 *Data, size_t Size) {
  gAbandoned = false;
  ResetMemory();
  READER Input{Data, Size};
  BUILDER Builder(*this);
  Builder.Decode(Input);
  Builder.Finish();
}

void FuzzFirmware::Ran() const {
  if (std::getenv("FUZZ_CONSOLE") == nullptr) return;
  std::fprintf(stderr, "%s", ConsoleText(Firmware).c_str());
  for (const std::string &Call : Volume.Calls) std::fprintf(stderr, "  %s\n", Call.c_str());
}

bool FuzzFirmware::Run(const std::function<void()> &Application) {
  if (sigsetjmp(gAbandon, 1) != 0) {
    // What the application held stays behind; the fakes free their part.
    gAbandoned = true;
    FreeMemoryMap();
    return false;
  }
  gInApplication = true;
  Application();
  gInApplication = false;
  return true;
}

FuzzFirmware::~FuzzFirmware() {
  if (gAbandoned) return;
  Require(Volume.HandlesStillOpen() == 0, "a file handle is left open");
}

bool FuzzFirmware::Mapped(UINT64 Address, UINT64 Length) const {
  if (Length == 0) return true;
  UINT64 Last = Address + Length - 1;
  if (Last < Address || Address < FUZZ_LOW_START || Last >= FUZZ_ARENA_END) return false;
  for (UINT64 Page = Address / PAGE * PAGE; Page <= Last; Page += PAGE) {
    if (Page >= FUZZ_ARENA_START && !OpenPages[(Page - FUZZ_ARENA_START) / PAGE]) return false;
  }
  return true;
}

void FuzzFirmware::Require(bool Condition, const std::string &Message, const std::string &Detail) {
  if (gAbandoned) return;
  static const std::string Known = std::string("\n") +
                                   (std::getenv("FUZZ_KNOWN") ? std::getenv("FUZZ_KNOWN") : "") + "\n";
  if (Condition || Known.find("\n" + Message + "\n") != std::string::npos) return;
  ADD_FAILURE() << Message << (Detail.empty() ? "" : ": ") << Detail;
}

std::string ConsoleText(const FakeFirmware &Firmware) {
  std::string Text;
  for (char16_t Character : Firmware.Output()) Text += Character < 0x80 ? (char)Character : '?';
  return Text;
}
