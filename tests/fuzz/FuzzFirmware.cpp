/*
 * Turns a fuzzer's input into a fake machine and runs an application against it. The constructor
 * maps the fixed address ranges afresh, then decodes the input: blocks are placed in memory as
 * they are met, while links, checksums, table entries and region starts wait until the blocks'
 * addresses are known. After that the pages the memory map does not open are closed and several
 * firmware services are wrapped, so that their answers land in ServiceCalls of the current world,
 * gWorld. Run arms a jump buffer around the application, and OnSegv leaves through it on reads
 * that say nothing about the application. Such a run sets gAbandoned, which silences Require until
 * the next world is built. LLVMFuzzerInitialize has to come first, as it reserves the addresses
 * and installs the signal handler.
 */
#include "tests/fuzz/FuzzFirmware.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware/DevicePathToText.h"
#include "firmware/files/SimpleFileSystem.h"
#include "firmware/memory/MemoryMap.h"
#include "firmware/tpm/Tcg2.h"
#include "firmware/variables/Variable.h"
#include "tests/fuzz/model/ConfigurationGuids.h"
#include "tests/host/SecureBootBuilder.h"
#include "tests/host/TpmBuilder.h"

namespace {

constexpr UINT64 PAGE = EFI_PAGE_SIZE;
// The pages from FUZZ_LOW_START to the arena's end: the first MiB and the arena.
constexpr size_t LOW_PAGES = (FUZZ_ARENA_END - FUZZ_LOW_START) / PAGE;
constexpr size_t ARENA_PAGES = (FUZZ_ARENA_END - FUZZ_ARENA_START) / PAGE;
constexpr size_t HIGH_PAGES = (FUZZ_HIGH_END - FUZZ_HIGH_START) / PAGE;
// Enough for every table firmware hands over, few enough that a run stays short.
constexpr size_t MAX_BLOCKS = 64;
// Input left over after this many records is ignored.
constexpr size_t MAX_RECORDS = 256;
// The largest descriptor size the input can choose, well above the structure's own size, so that
// code stepping by sizeof instead of the reported size goes astray.
constexpr size_t MAX_DESCRIPTOR_SIZE = 4096;
constexpr UINT32 MAP_GROWTH_CHOICES = 32;
// Used as a modulus, so a variable's data runs from 0 to 4096 bytes.
constexpr size_t MAX_VARIABLE_BYTES = 4097;
// Raw addresses in page 0, which Linux keeps unmapped, move to page 1: the
// first MiB is memory on every PC.
constexpr UINT64 FIRST_MAPPABLE = FUZZ_LOW_START;
// FUZZ_GUID names the first of KNOWN_GUIDS.
constexpr bool Named(FUZZ_GUID Guid, const char *Expected) {
  // Compares the two strings at compile time: the loop stops at the first difference or at Name's
  // end, and the strings are equal only if both stand on their terminator there.
  const char *Name = KNOWN_GUIDS[Guid].Name;
  while (*Name != 0 && *Name == *Expected) Name++, Expected++;
  return *Name == *Expected;
}
// Ties the enumeration to the order of KNOWN_GUIDS. If the table were reordered, entries would
// carry another table's GUID without any other sign; this stops the build instead.
static_assert(Named(FUZZ_ACPI10, "ACPI 1.0") && Named(FUZZ_ACPI20, "ACPI 2.0") &&
              Named(FUZZ_SMBIOS, "SMBIOS") && Named(FUZZ_SMBIOS3, "SMBIOS3") &&
              Named(FUZZ_DEVICE_TREE, "device tree"));
// The choices an entry's byte has: each known GUID, then one that differs from the ACPI 2.0 GUID
// in a single bit, then one spelled out in the input.
constexpr size_t FUZZ_GUIDS = KNOWN_GUID_COUNT + 2;
constexpr size_t NEAR_ACPI20 = KNOWN_GUID_COUNT;
constexpr size_t OWN_GUID = KNOWN_GUID_COUNT + 1;
constexpr size_t CountOf(const auto &Array) { return sizeof(Array) / sizeof(Array[0]); }

// Lends its address to Disk as a handle that is distinct and not null.
int DiskTarget;
const EFI_HANDLE Disk = &DiskTarget;

// Page 0 is memory on a PC, and the first MiB counts as readable there, but
// Linux never maps page 0. A run that reads it at or above the lowest
// address in page 0 that some block holds (as a table's field would) is
// abandoned rather than taken as a finding; a read of page 0 below that is
// a null pointer's, and stays one. Without a map the applications read
// wherever the tables lead: a run that reads outside what the world maps
// then is abandoned too.
sigjmp_buf gAbandon;
// True while Run has a live jump target and the application is running. It is volatile because the
// signal handler reads and clears it.
volatile bool gInApplication = false;
// FUZZ_LOW_START stands for no such address: the range tested in OnSegv is then empty, and a fault
// in page 0 is reported.
UINT64 gLowestPage0Pointer = FUZZ_LOW_START;
bool gAnyReadAbandons = false;
// Set by Run after a jump and cleared by the next constructor. In between, Require and the failure
// listener stay silent, as the state left behind proves nothing.
bool gAbandoned = false;
// Whatever handled SIGSEGV before OnSegv was installed; faults that do not abandon the run are
// passed on to it.
struct sigaction gEarlierHandler;

// Decides whether a fault abandons the run or is a finding. Abandoning jumps out of the
// application without running its destructors, so what it held is not released on the way.
void OnSegv(int Signal, siginfo_t *Info, void *Context) {
  UINT64 Address = (UINTN)Info->si_addr;
  if (gInApplication &&
      (gAnyReadAbandons || (Address >= gLowestPage0Pointer && Address < FUZZ_LOW_START))) {
    // Cleared before the jump, so that a fault in the cleanup after it is reported rather than
    // jumping into Run a second time.
    gInApplication = false;
    siglongjmp(gAbandon, 1);
  }
  // The flag tells which of the two handler fields was filled in; they may share storage, so
  // reading the other one could call a function with the wrong arguments.
  if ((gEarlierHandler.sa_flags & SA_SIGINFO) != 0) {
    gEarlierHandler.sa_sigaction(Signal, Info, Context);
  } else if (gEarlierHandler.sa_handler != SIG_DFL && gEarlierHandler.sa_handler != SIG_IGN) {
    gEarlierHandler.sa_handler(Signal);
  } else {
    // With no earlier handler, the default action is restored and the signal raised again, which
    // ends the process. SA_NODEFER keeps the signal unblocked here, so the raise takes effect at
    // once.
    signal(Signal, SIG_DFL);
    raise(Signal);
  }
}

// The firmware's answers, recorded on their way to the application.
FuzzFirmware *gWorld = nullptr;
// The fakes' own functions, saved by Finish before it puts the Recorded wrappers in their place.
// Each wrapper calls through its pointer, so saving after the swap would make it call itself
// without end.
decltype(EFI_BOOT_SERVICES::GetMemoryMap) gFakeGetMemoryMap;
decltype(EFI_BOOT_SERVICES::AllocatePool) gFakeAllocatePool;

EFI_STATUS EFIAPI RecordedGetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                       UINTN *MapKey, UINTN *DescriptorSize,
                                       UINT32 *DescriptorVersion) {
  // Tells a question for the map's size from a request for the map itself, which the record keeps
  // apart.
  bool WithBuffer = MemoryMap != nullptr;
  EFI_STATUS Status =
      gFakeGetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
  FUZZ_SERVICE_CALL Call{FUZZ_SERVICE_CALL::MEMORY_MAP, Status, WithBuffer, *DescriptorSize, {}};
  Call.DescriptorVersion = *DescriptorVersion;
  if (!EFI_ERROR(Status) && WithBuffer && *DescriptorSize != 0) {
    const auto *Bytes = reinterpret_cast<const UINT8 *>(MemoryMap);
    // Steps by the size the firmware reported, not by sizeof, and takes whole descriptors only:
    // with 100 bytes and a descriptor size of 48, those at 0 and 48 are kept and the last 4 bytes
    // are left out.
    for (UINTN At = 0; At + *DescriptorSize <= *MemoryMapSize; At += *DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR Region{};
      // A descriptor may be larger or smaller than the structure. The extra bytes of a larger one
      // are dropped, and the fields a smaller one lacks stay zero.
      std::memcpy(&Region, Bytes + At, std::min<size_t>(*DescriptorSize, sizeof(Region)));
      Call.Regions.push_back(Region);
    }
  }
  gWorld->ServiceCalls.push_back(Call);
  return Status;
}

EFI_STATUS EFIAPI RecordedAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  EFI_STATUS Status = gFakeAllocatePool(PoolType, Size, Buffer);
  // Recorded whether or not it succeeded, so a refused allocation shows up in the sequence as
  // well.
  gWorld->ServiceCalls.push_back({FUZZ_SERVICE_CALL::ALLOCATE_POOL, Status, false, 0, {}});
  return Status;
}

decltype(EFI_RUNTIME_SERVICES::GetVariable) gFakeGetVariable;
decltype(EFI_RUNTIME_SERVICES::GetNextVariableName) gFakeGetNextVariableName;
decltype(EFI_BOOT_SERVICES::LocateProtocol) gFakeLocateProtocol;
decltype(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::OpenVolume) gFakeOpenVolume;

EFI_STATUS EFIAPI RecordedGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                                      UINTN *DataSize, VOID *Data) {
  EFI_STATUS Status = gFakeGetVariable(Name, Guid, Attributes, DataSize, Data);
  // Whether Data was given separates a query for the size from a read of the value.
  FUZZ_SERVICE_CALL Call{FUZZ_SERVICE_CALL::GET_VARIABLE, Status, Data != nullptr, 0, {}};
  // A null name or GUID is tolerated here and leaves that field of the record at its default.
  if (Name != nullptr) Call.Name = Name;
  if (Guid != nullptr) Call.Guid = *Guid;
  gWorld->ServiceCalls.push_back(Call);
  return Status;
}

EFI_STATUS EFIAPI RecordedGetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid) {
  EFI_STATUS Status = gFakeGetNextVariableName(NameSize, Name, Guid);
  FUZZ_SERVICE_CALL Call{FUZZ_SERVICE_CALL::NEXT_VARIABLE_NAME, Status, false, 0, {}};
  // Name and Guid are both input and output. Only after success do they hold the variable found;
  // after a failure they may still hold the one the search started from.
  if (!EFI_ERROR(Status)) {
    Call.Name = Name;
    Call.Guid = *Guid;
  }
  gWorld->ServiceCalls.push_back(Call);
  return Status;
}

EFI_STATUS EFIAPI RecordedLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                         VOID **Interface) {
  EFI_STATUS Status = gFakeLocateProtocol(Protocol, Registration, Interface);
  FUZZ_SERVICE_CALL Call{FUZZ_SERVICE_CALL::LOCATE_PROTOCOL, Status, false, 0, {}};
  // Recorded for failed lookups too, so the record shows which protocols were asked for, not just
  // those found.
  Call.Guid = *Protocol;
  gWorld->ServiceCalls.push_back(Call);
  return Status;
}

EFI_STATUS EFIAPI RecordedOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                     EFI_FILE_PROTOCOL **Root) {
  EFI_STATUS Status = gFakeOpenVolume(This, Root);
  gWorld->ServiceCalls.push_back({FUZZ_SERVICE_CALL::OPEN_VOLUME, Status, false, 0, {}});
  return Status;
}

// The firmware's rendering of a path: each node's type and subtype, as the
// host tests' fake gives it, in pool memory; or none, where it fails. It
// is handed an aligned copy of a path that ends.
CHAR16 *EFIAPI FuzzPathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly,
                              BOOLEAN AllowShortcuts) {
  // Recorded before the checks, so that a call that gives no text is still counted.
  gWorld->ServiceCalls.push_back({FUZZ_SERVICE_CALL::PATH_TO_TEXT, EFI_SUCCESS, false, 0, {}});
  FuzzFirmware::Require(!DisplayOnly && !AllowShortcuts && (UINTN)Path % 8 == 0,
                        "a path handed to the rendering is not the whole path, aligned");
  if (gWorld->PathToTextFails) return nullptr;
  std::u16string Rendered;
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  // Walks from node to node until the end node, type 7F and subtype FF. The bound on the count is
  // for a path that never reaches one.
  for (size_t Nodes = 0; !(Node[0] == 0x7F && Node[1] == 0xFF); Nodes++) {
    // The node's length is little-endian and includes its 4-byte header, so a smaller value could
    // not lead on to the next node.
    UINT16 Length = (UINT16)(Node[2] | Node[3] << 8);
    FuzzFirmware::Require(Length >= 4 && Nodes < 0x10000,
                          "a path handed to the rendering does not end");
    // Require comes back when its message is listed as known or the run is abandoned; without this
    // return a length of 0 would keep the loop on the same node.
    if (Length < 4) return nullptr;
    char Text[8];
    std::snprintf(Text, sizeof(Text), "%02X.%02X", Node[0], Node[1]);
    if (!Rendered.empty()) Rendered += u'/';
    for (const char *At = Text; *At != 0; At++) Rendered += (char16_t)*At;
    Node += Length;
  }
  VOID *Buffer = nullptr;
  // Goes through the service table, so the allocation is recorded and can be made to fail like the
  // application's own. The size counts two bytes a character plus the terminator: "02.01/04.01"
  // has 11 characters and takes 24 bytes.
  if (EFI_ERROR(gWorld->Firmware.BootServices.AllocatePool(EfiLoaderData, (Rendered.size() + 1) * 2, &Buffer))) {
    return nullptr;
  }
  std::memcpy(Buffer, Rendered.c_str(), (Rendered.size() + 1) * 2);
  return static_cast<CHAR16 *>(Buffer);
}

const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gPathToText = {nullptr, FuzzPathToText};
// A protocol that is found but whose functions are null, for applications that check only the
// lookup.
const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL gNoPathToText = {nullptr, nullptr};

// The input, read front to back; past its end every field is 0.
struct READER {
  // The bytes belong to the caller and must outlive the reader.
  const UINT8 *Data;
  size_t Size;
  size_t At = 0;

  bool Done() const { return At >= Size; }
  // Puts the bytes together little-endian. At moves on even past the end, where the bytes count as
  // 0: with the single byte 0x34 left, a four-byte read gives 0x34 and Done is true afterwards.
  UINT64 Read(size_t Bytes) {
    UINT64 Value = 0;
    for (size_t Index = 0; Index < Bytes; Index++, At++) {
      if (At < Size) Value |= (UINT64)Data[At] << (8 * Index);
    }
    return Value;
  }
  UINT8 U8() { return (UINT8)Read(1); }
  UINT16 U16() { return (UINT16)Read(2); }
  UINT32 U32() { return (UINT32)Read(4); }
};

// A pointer as the input spells it, before the blocks' addresses are known. Kind decides which
// fields count: Block and Offset for FUZZ_IN_BLOCK, Raw for the two raw kinds; the rest stay zero.
struct POINTER {
  UINT8 Kind;
  UINT8 Block;
  INT32 Offset;
  UINT64 Raw;
};

POINTER ReadPointer(READER &Input) {
  POINTER Pointer{};
  // Reads as many bytes as the kind needs, so a change in these widths shifts the meaning of every
  // byte that follows in a stored input.
  Pointer.Kind = Input.U8() % FUZZ_POINTER_KINDS;
  if (Pointer.Kind == FUZZ_IN_BLOCK) {
    Pointer.Block = Input.U8();
    // The cast makes the offset signed: 0xFFFC is -4, an address just before the block.
    Pointer.Offset = (int16_t)Input.U16();
  } else if (Pointer.Kind == FUZZ_RAW32) {
    Pointer.Raw = Input.Read(4);
  } else if (Pointer.Kind == FUZZ_RAW64) {
    Pointer.Raw = Input.Read(8);
  }
  return Pointer;
}

// One decoded record that waits for Finish, also used to hand a region to NewRegion. The kinds
// share the fields, and those a kind does not use stay zero.
struct RECORD {
  UINT8 Kind;
  UINT8 Byte;     // guid, type, block or fault
  UINT8 Byte2;    // attributes, width or where the checksum goes
  UINT16 Offset;  // offset, start or amount
  UINT16 Length;  // length or pages
  POINTER Pointer;
  EFI_GUID Guid;  // an entry's
};

// The types that count as memory an application may read. Others, such as memory-mapped I/O,
// unusable memory and the OEM and OS ranges, are refused, and Protect closes their pages.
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
  // The modulus reaches one past the last defined type, so an undefined value just above the known
  // ones occurs too.
  if (Byte < 0xC0) return Byte % (EfiUnacceptedMemoryType + 2);
  // The byte is kept in the low bits: 0xC0 becomes 0x700000C0 and 0xE0 becomes 0x800000E0.
  return (Byte < 0xE0 ? 0x70000000u : 0x80000000u) + Byte;
}

// Each bit of the byte switches on one entry of FUZZ_ATTRIBUTES: 0x05 combines entries 0 and 2.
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
  // Divides instead of multiplying, since the product could itself overflow. From address 0, 2^52
  // - 1 pages still fit and 2^52 do not; in the last page of the address space even one page
  // counts as wrapping.
  return Region.NumberOfPages > (~0ULL - Region.PhysicalStart) / PAGE;
}

bool InHighArena(UINT64 Address) { return Address >= FUZZ_HIGH_START && Address < FUZZ_HIGH_END; }

// Maps the first MiB and the arenas afresh, zeroed and writable, with the
// page behind each arena inaccessible.
void ResetMemory() {
  // MAP_FIXED replaces the last world's pages, contents and protections in one step. That is
  // allowed only because Reserve has claimed the range; otherwise it could overwrite another
  // mapping of the process.
  void *Mapped = mmap((void *)(UINTN)FUZZ_LOW_START, FUZZ_ARENA_END + PAGE - FUZZ_LOW_START,
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (Mapped != (void *)(UINTN)FUZZ_LOW_START) {
    perror("mmap of the fuzzer's memory");
    std::abort();
  }
  // Reads that run off the arena's end fault here instead of reaching whatever is mapped next.
  mprotect((void *)(UINTN)FUZZ_ARENA_END, PAGE, PROT_NONE);
  if (FUZZ_HIGH_MAPPED) {
    Mapped = mmap((void *)(UINTN)FUZZ_HIGH_START, FUZZ_HIGH_END + PAGE - FUZZ_HIGH_START,
                  PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (Mapped != (void *)(UINTN)FUZZ_HIGH_START) {
      perror("mmap of the fuzzer's memory above 4 GiB");
      std::abort();
    }
    mprotect((void *)(UINTN)FUZZ_HIGH_END, PAGE, PROT_NONE);
  }
}

// Fills in a world from the input. Decode is called first and Finish once after it; both work on
// World in place, so World must stay where it is.
class BUILDER {
 public:
  BUILDER(FuzzFirmware &World) : World(World) {}

  void Decode(READER &Input) {
    // A record cut off by the end of the input is still taken, with zeros for what is missing. In
    // the switch, cases that continue have taken effect already, while those that break are kept
    // for Finish.
    for (size_t Count = 0; !Input.Done() && Count < MAX_RECORDS; Count++) {
      RECORD Record{};
      Record.Kind = Input.U8() % FUZZ_RECORD_KINDS;
      switch (Record.Kind) {
        case FUZZ_BLOCK:
        case FUZZ_HIGH_BLOCK:
          AddBlock(Input, Record.Kind == FUZZ_HIGH_BLOCK);
          continue;
        case FUZZ_ENTRY:
          Record.Byte = Input.U8();
          // Only this choice is followed by the 16 bytes of a GUID; for the others the pointer
          // comes directly after.
          if (Record.Byte % FUZZ_GUIDS == OWN_GUID) {
            Record.Guid.Data1 = Input.U32();
            Record.Guid.Data2 = Input.U16();
            Record.Guid.Data3 = Input.U16();
            for (UINT8 &Byte : Record.Guid.Data4) Byte = Input.U8();
          }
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
        case FUZZ_MACHINE:
          Set(Input);
          continue;
        case FUZZ_VARIABLE:
          AddVariable(Input);
          continue;
        case FUZZ_TPM:
          SetTpm(Input);
          continue;
      }
      Records.push_back(Record);
    }
  }

  // Everything that names a block, once all are placed, in input order.
  void Finish() {
    // The order matters for bytes that are touched twice: a link stored after a checksum over the
    // same bytes leaves the sum wrong, and one stored before it is included.
    for (const RECORD &Record : Records) {
      if (Record.Kind == FUZZ_ENTRY) {
        World.Entries.push_back(
            {Guid(Record), (VOID *)(UINTN)Resolve(Record.Pointer, sizeof(VOID *))});
      } else if (Record.Kind == FUZZ_LINK) {
        Link(Record);
      } else if (Record.Kind == FUZZ_CHECKSUM) {
        Checksum(Record);
      } else if (Record.Kind == FUZZ_VOLUME) {
        Fault((FUZZ_FAULT)(Record.Byte % FUZZ_FAULTS), Record.Offset);
      }
    }
    // Regions are settled after the blocks, as their starts may name a block placed later in the
    // input.
    for (size_t Index = 0; Index < Regions.size(); Index++) ResolveRegion(Index);
    // The last pair wins. Its addresses need not lead to the log that was built, so the list of
    // that log's event ends is dropped.
    for (const auto &[Location, Last] : LogPointers) {
      World.Tcg2.Location = Resolve(Location);
      World.Tcg2.LastEntry = Resolve(Last);
      World.Tpm.EventEnds.clear();
    }
    FakeFirmware &Firmware = World.Firmware;
    Firmware.SetConfigurationTable(World.Entries);
    Firmware.SetMemoryMap(Regions);
    if (World.HasVendor) {
      // The system table borrows the string's buffer, so World.Vendor must not change from here
      // on.
      Firmware.SystemTable.FirmwareVendor = const_cast<CHAR16 *>(World.Vendor.c_str());
    }
    if (std::getenv("FUZZ_CONSOLE") != nullptr) Show();
    // Comes after the links and checksums, which write into pages that this may close.
    Protect();
    // Needs the page tables Protect has just filled in, since it asks Mapped before it reads.
    FindPage0Pointers();
    if (World.ImageProtocol) Firmware.LoadImageFrom(World.ImageFromDevice ? Disk : nullptr);
    if (World.VolumeOnDevice) {
      Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, World.Volume.Protocol());
    }
    if (World.VolumeLocated) {
      Firmware.SetLocateResult(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_SUCCESS,
                               World.Volume.Protocol());
    }
    if (World.Tpm.Installed) {
      World.Tcg2.Install(Firmware);
      // The lookup succeeds but hands out a null interface.
      if (World.Tpm.NullInterface) {
        Firmware.SetLocateResult(EFI_TCG2_PROTOCOL_GUID, EFI_SUCCESS, nullptr);
      }
      World.Tcg2.OnCall = [](const std::string &) {
        gWorld->ServiceCalls.push_back({FUZZ_SERVICE_CALL::TCG2, EFI_SUCCESS, false, 0, {}});
      };
      const FUZZ_TPM_WORLD &Tpm = World.Tpm;
      // The largest size_t means that no answer is rewritten.
      if (Tpm.RewriteCall != ~(size_t)0) {
        // Holds a reference to World.Tpm, not to the builder, which is gone by the time the
        // application calls.
        World.Tcg2.Rewrite = [&Tpm](size_t Call, std::vector<UINT8> &Answer) {
          if (Call != Tpm.RewriteCall) return;
          if (Tpm.RewriteCuts) {
            // The minimum lets a cut shorten the answer but not lengthen it with zeros.
            Answer.resize(std::min(Answer.size(), Tpm.RewriteAt));
          } else if (Tpm.RewriteAt < Answer.size()) {
            Answer[Tpm.RewriteAt] = Tpm.RewriteByte;
          }
        };
      }
    }
    if (World.PathToText) {
      Firmware.SetLocateResult(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, EFI_SUCCESS,
                               const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *>(
                                   World.PathToTextMissing ? &gNoPathToText : &gPathToText));
    }
    // Copied once the fault records have put their old files and folders in place and before the
    // application runs, so that what it changes can be told from what was there.
    World.OldFiles = World.Volume.Files;
    World.OldFolders = World.Volume.Folders;
    // The wrappers go in last, so that the calls made while the world is set up are not recorded
    // as the application's.
    gFakeGetMemoryMap = Firmware.BootServices.GetMemoryMap;
    gFakeAllocatePool = Firmware.BootServices.AllocatePool;
    Firmware.BootServices.GetMemoryMap = RecordedGetMemoryMap;
    Firmware.BootServices.AllocatePool = RecordedAllocatePool;
    gFakeLocateProtocol = Firmware.BootServices.LocateProtocol;
    Firmware.BootServices.LocateProtocol = RecordedLocateProtocol;
    gFakeOpenVolume = World.Volume.Protocol()->OpenVolume;
    World.Volume.Protocol()->OpenVolume = RecordedOpenVolume;
    EFI_RUNTIME_SERVICES &Runtime = Firmware.RuntimeServices;
    gFakeGetVariable = Runtime.GetVariable;
    gFakeGetNextVariableName = Runtime.GetNextVariableName;
    // A service the input took away stays null. Wrapping it would hide its absence from the
    // application and then call through a null pointer.
    if (Runtime.GetVariable != nullptr) Runtime.GetVariable = RecordedGetVariable;
    if (Runtime.GetNextVariableName != nullptr) {
      Runtime.GetNextVariableName = RecordedGetNextVariableName;
    }
  }

 private:
  // Prints the world to stderr when FUZZ_CONSOLE is set. It reads the builder's lists and the
  // fakes' settings, not the blocks' memory.
  void Show() const {
    for (const FUZZ_BLOCK_PLACE &Placed : World.Blocks) {
      std::fprintf(stderr, "block 0x%llX, 0x%zX bytes\n", (unsigned long long)Placed.Address,
                   Placed.Size);
    }
    for (const EFI_MEMORY_DESCRIPTOR &Region : Regions) {
      std::fprintf(stderr, "region type 0x%X at 0x%llX, 0x%llX pages, attributes 0x%llX\n",
                   Region.Type, (unsigned long long)Region.PhysicalStart,
                   (unsigned long long)Region.NumberOfPages, (unsigned long long)Region.Attribute);
    }
    for (const EFI_CONFIGURATION_TABLE &Entry : World.Entries) {
      std::fprintf(stderr, "entry %s at 0x%llX\n", GuidText(Entry.VendorGuid).c_str(),
                   (unsigned long long)(UINTN)Entry.VendorTable);
    }
    const FakeFirmware &Firmware = World.Firmware;
    std::fprintf(stderr,
                 "descriptor size %zu, map status 0x%llX after %zu calls, growth %zu%s; "
                 "allocation %zu fails, %zu left\n",
                 (size_t)Firmware.DescriptorSize, (unsigned long long)Firmware.MemoryMapStatus,
                 Firmware.MemoryMapGoodCalls, Firmware.MemoryMapGrowth,
                 Firmware.MemoryMapClaimsSuccess ? ", success with no map" : "",
                 Firmware.FailingAllocation, Firmware.AllocationsLeft);
    const FakeTcg2 &Tcg2 = World.Tcg2;
    if (World.Tpm.Installed) {
      std::fprintf(stderr, "TPM log 0x%llX last 0x%llX, banks 0x%X", (unsigned long long)Tcg2.Location,
                   (unsigned long long)Tcg2.LastEntry, Tcg2.ActiveBanks);
      for (const FakeTcg2::Bank &Bank : Tcg2.Banks) {
        std::fprintf(stderr, ", bank 0x%X of %u-byte PCRs 0x%X", Bank.Algorithm, Bank.DigestSize,
                     Bank.Pcrs);
      }
      for (const auto &[Property, Value] : Tcg2.Properties) {
        std::fprintf(stderr, ", property 0x%X 0x%08X", Property, Value);
      }
      std::fprintf(stderr, "; call %zu fails, call %zu rewritten\n", Tcg2.FailingCall,
                   World.Tpm.RewriteCall);
    }
    for (const FakeFirmware::Variable &Variable : World.Firmware.Variables) {
      std::string Name;
      // Characters outside ASCII print as question marks, and the name is cut to 40 characters so
      // that a very long one does not flood the output.
      for (char16_t Character : Variable.Name) Name += Character < 0x80 ? (char)Character : '?';
      std::fprintf(stderr, "variable %s %s, %zu bytes\n", Name.substr(0, 40).c_str(),
                   GuidText(Variable.Guid).c_str(), Variable.Data.size());
    }
    for (const FakeVolume::FAULT &Fault : World.Volume.Faults) {
      std::fprintf(stderr, "volume operation %d, call %zu answers 0x%llX\n", (int)Fault.Operation,
                   Fault.Call, (unsigned long long)Fault.Status);
    }
  }

  // The lowest address in page 0 that any four bytes hold which a block
  // holds some of: a field may run past a block's end into what follows.
  void FindPage0Pointers() const {
    // Starts at the value that means none and is lowered for each smaller address found.
    gLowestPage0Pointer = FUZZ_LOW_START;
    for (const FUZZ_BLOCK_PLACE &Placed : World.Blocks) {
      if (!Writable(Placed)) continue;
      // The block and three bytes either side, each page as mapped now.
      UINT64 Start = Placed.Address - 3;
      // Stays zero where a page is closed; a zero is not taken for an address below.
      std::vector<UINT8> Bytes(Placed.Size + 6, 0);
      for (UINT64 At = Start; At < Start + Bytes.size();) {
        // Goes page by page, as the bytes on either side of a block can lie in a neighbouring page
        // that is closed while the block's own is open.
        UINT64 Next = std::min<UINT64>((At / PAGE + 1) * PAGE, Start + Bytes.size());
        if (World.Mapped(At, Next - At)) {
          std::memcpy(Bytes.data() + (At - Start), (const VOID *)(UINTN)At, Next - At);
        }
        At = Next;
      }
      // Looks at every byte position rather than every fourth, as fields in firmware tables need
      // not be aligned.
      for (size_t At = 0; At + 4 <= Bytes.size(); At++) {
        UINT32 Value;
        std::memcpy(&Value, Bytes.data() + At, sizeof(Value));
        if (Value != 0 && Value < gLowestPage0Pointer) gLowestPage0Pointer = Value;
      }
    }
  }

  // Where the high arena cannot be mapped, a block there has an address but no memory, so nothing
  // may be copied to or from it.
  static bool Writable(const FUZZ_BLOCK_PLACE &Placed) {
    return FUZZ_HIGH_MAPPED || !InHighArena(Placed.Address);
  }

  void AddBlock(READER &Input, bool High) {
    UINT8 Place = Input.U8();
    size_t Size = Input.U16();
    size_t Count = Input.U16();
    std::vector<UINT8> Bytes(Size, 0);
    // All Count bytes are consumed even when the block is smaller, so the next record starts where
    // it should: a Size of 16 and a Count of 20 drop the last 4 bytes. A smaller Count leaves the
    // rest of the block zero.
    for (size_t Index = 0; Index < Count; Index++) {
      UINT8 Byte = Input.U8();
      if (Index < Size) Bytes[Index] = Byte;
    }
    PlaceBlock(Place, Bytes, High);
  }

  // Places a block of these bytes as its place byte says; its address, or
  // 0 where there is no room for it.
  UINT64 PlaceBlock(UINT8 Place, const std::vector<UINT8> &Bytes, bool High) {
    // The place byte has three parts: bits 0 and 1 say where in its pages the block lies, bits 2
    // to 4 pick the type of its own region, and bits 5 to 7 give a distance from the page's start.
    size_t Size = Bytes.size();
    UINT64 Address = 0;
    size_t Pages = 0;
    UINT8 Where = Place & 3;
    // These blocks are packed below the arenas, each start rounded up to 16, so that 0x1005
    // becomes 0x1010. LowNext moves only when the block fits.
    if (Where == 3 && !High) {
      Address = (LowNext + 15) / 16 * 16;
      if (Address + Size > FUZZ_ARENA_START) {
        Address = 0;
      } else {
        LowNext = Address + Size;
      }
    } else {
      // From 0 to 28 bytes in steps of 4, which gives starts that are aligned to 4 but not to 8 or
      // 16.
      size_t Inside = Where == 1 ? 4 * (Place >> 5) : 0;
      // Leaves one byte between the block and its page's end. With 0 here, a block placed at the
      // end stops exactly at the page boundary, so a read one byte past it reaches the next page.
      size_t Behind = Where == 2 ? 1 : 0;
      // Rounds up to whole pages: 100 bytes with one behind take one page, and the block starts at
      // 4096 - 101 = 3995 within it.
      Pages = (Inside + Size + Behind + PAGE - 1) / PAGE;
      // Even an empty block takes a page, so that it has a place of its own.
      if (Pages == 0) Pages = 1;
      size_t &Next = High ? NextHighPage : NextPage;
      if (Next + Pages <= (High ? HIGH_PAGES : ARENA_PAGES) && World.Blocks.size() < MAX_BLOCKS) {
        UINT64 First = (High ? FUZZ_HIGH_START : FUZZ_ARENA_START) + Next * PAGE;
        Address = Where == 1 || Where == 3 ? First + Inside : First + Pages * PAGE - Size - Behind;
        // Skips one more page, so that blocks in an arena do not lie back to back.
        Next += Pages + 1;
      }
    }
    // A block without room is dropped entirely: it gets no number and no region, so later block
    // numbers count only those that were placed.
    if (Address == 0) return 0;
    World.Blocks.push_back({Address, Size});
    if (Size != 0 && Writable(World.Blocks.back())) {
      std::memcpy((VOID *)(UINTN)Address, Bytes.data(), Size);
    }
    // A 0 in the table means that the block brings no region of its own, and only the input's
    // regions can cover it.
    UINT32 Type = FUZZ_BLOCK_REGION_TYPES[(Place >> 2) & 7];
    if (Type != 0) {
      EFI_MEMORY_DESCRIPTOR Own{};
      Own.Type = Type;
      Own.PhysicalStart = Address / PAGE * PAGE;
      // The low blocks share pages and leave Pages at 0, so the count comes from the address: 0x20
      // bytes at 0x8FF0 touch two pages, (0xFF0 + 0x20 + 0xFFF) / 0x1000.
      Own.NumberOfPages =
          Pages != 0 ? Pages : (Address + Size - Own.PhysicalStart + PAGE - 1) / PAGE;
      Own.Attribute = EFI_MEMORY_WB;  // as firmware gives the regions of its tables
      Regions.push_back(Own);
      // RegionStarts must have an element for each region at the same index. This empty one has no
      // mark on its kind, so ResolveRegion leaves the region as it is.
      RegionStarts.push_back({});
    }
    return Address;
  }

  static std::u16string VariableName(READER &Input, size_t Kind) {
    // Takes two more bytes of input for this kind alone: 0x001A gives "Boot001A".
    if (Kind == FUZZ_BOOT_OPTION) {
      char Name[16];
      std::snprintf(Name, sizeof(Name), "Boot%04X", Input.U16());
      return Widen(Name);
    }
    if (Kind == FUZZ_LONG_NAME) return std::u16string(FUZZ_LONG_NAME_LENGTH, u'L');
    return FUZZ_VARIABLE_NAMES[Kind];
  }

  // A variable; one of the same name and GUID before it is replaced.
  void AddVariable(READER &Input) {
    size_t Kind = Input.U8() % FUZZ_VARIABLE_NAME_KINDS;
    std::u16string Name = VariableName(Input, Kind);
    UINT8 Vendor = Input.U8() % 3;
    bool Database = Name.size() >= 2 && Name[0] == u'd' && Name[1] == u'b';
    // Vendor 0 gives the GUID that belongs with the name, the image security one for names
    // starting with db and the global one for the others. Vendor 1 swaps the two, and Vendor 2 is
    // replaced just below by a GUID that is neither.
    EFI_GUID Guid = (Vendor == 0) == Database ? IMAGE_SECURITY_DATABASE : GLOBAL_VARIABLES;
    if (Vendor == 2) Guid = GuidFromText("12345678-9abc-def0-0102-030405060708");
    std::vector<UINT8> Data;
    switch (Input.U8() % 3) {
      case 0:
        for (size_t Size = Input.U16() % MAX_VARIABLE_BYTES; Size != 0; Size--) {
          Data.push_back(Input.U8());
        }
        break;
      case 1:
        // Up to three well-formed signature lists, one after another. Random bytes alone would
        // seldom get past a parser's checks of the sizes.
        for (size_t Lists = Input.U8() % 4; Lists != 0; Lists--) {
          const EFI_GUID *Types[] = {&X509_TYPE,        &SHA1_TYPE,    &SHA256_TYPE,
                                     &SHA512_TYPE,      &X509_SHA256_TYPE, &RSA2048_TYPE};
          const EFI_GUID &Type = *Types[Input.U8() % CountOf(Types)];
          size_t Count = Input.U8() % 4;
          size_t Size = Input.U8();
          UINT32 Header = Input.U8() % 8;
          // The signatures of one list are all of the same size, which the list's format requires.
          std::vector<Der> Signatures(Count, Der(Size));
          for (Der &Signature : Signatures) {
            for (UINT8 &Byte : Signature) Byte = Input.U8();
          }
          Data = Data + SignatureList(Type, Signatures, Header);
        }
        break;
      default:
        Data = LoadOption(Input);
        break;
    }
    World.Firmware.SetVariable(Name, Guid, Data);
  }

  static std::vector<UINT8> LoadOption(READER &Input) {
    // The first six bytes of a load option: four of attributes, of which just the lowest is
    // chosen, and two for the length of the paths, filled in at the end.
    std::vector<UINT8> Option(6, 0);
    Option[0] = Input.U8();
    for (size_t Count = Input.U8() % 32; Count != 0; Count--) {
      UINT16 Character = Input.U16();
      // A zero would end the description early, and the rest of it would be read as device paths.
      if (Character == 0) Character = u'?';
      Option.push_back((UINT8)Character);
      Option.push_back((UINT8)(Character >> 8));
    }
    Option.push_back(0);
    Option.push_back(0);
    size_t Paths = Option.size();
    UINT8 Nodes = Input.U8();
    for (size_t Count = Nodes % 8; Count != 0; Count--) {
      UINT8 Type = Input.U8(), Subtype = Input.U8(), Length = Input.U8();
      // The length is written as the input gives it, even below the 4 bytes of the header, so
      // nodes that a walker must refuse occur too.
      Option.insert(Option.end(), {Type, Subtype, Length, 0});
      for (size_t Index = 4; Index < Length; Index++) Option.push_back(Input.U8());
    }
    // The top bit of the node count leaves out the end node, which gives a path that does not end
    // within its length.
    if ((Nodes & 0x80) == 0) Option.insert(Option.end(), {0x7F, 0xFF, 0x04, 0x00});
    // With one node of 6 bytes and the end node the length is 10. Seven nodes of 255 bytes and an
    // end node make 1789, so two bytes are always enough.
    size_t PathLength = Option.size() - Paths;
    Option[4] = (UINT8)PathLength;
    Option[5] = (UINT8)(PathLength >> 8);
    for (size_t Count = Input.U8() % 32; Count != 0; Count--) Option.push_back(Input.U8());
    return Option;
  }

  void SetTpm(READER &Input) {
    FakeTcg2 &Tcg2 = World.Tcg2;
    FUZZ_TPM_WORLD &Tpm = World.Tpm;
    // Any TPM record installs the protocol, whatever it sets.
    Tpm.Installed = true;
    UINT8 Setting = Input.U8() % FUZZ_TPM_SETTINGS;
    // Read for every setting, also those that ignore it, so that the records keep the same layout
    // up to here.
    UINT32 Value = Input.U32();
    switch ((FUZZ_TPM_SETTING)Setting) {
      case FUZZ_TPM_NULL_INTERFACE:
        Tpm.NullInterface = true;
        break;
      case FUZZ_TPM_LOG: {
        POINTER Location = ReadPointer(Input);
        LogPointers.push_back({Location, ReadPointer(Input)});
        Tcg2.Truncated = Value & 1;
        break;
      }
      case FUZZ_TPM_BUILT_LOG:
        BuildLog(Input, Value);
        break;
      case FUZZ_TPM_LOG_FAILS:
        Tcg2.LogStatus = FUZZ_TPM_STATUSES[Value % CountOf(FUZZ_TPM_STATUSES)];
        break;
      case FUZZ_TPM_BANKS_FAIL:
        Tcg2.BanksStatus = FUZZ_TPM_STATUSES[Value % CountOf(FUZZ_TPM_STATUSES)];
        break;
      case FUZZ_TPM_ACTIVE_BANKS:
        Tcg2.ActiveBanks = Value & 0xFF;
        break;
      case FUZZ_TPM_BANK: {
        // The first bank the input gives clears the fake's default banks; later ones are added to
        // it. Properties work the same way.
        if (!BanksGiven) Tcg2.Banks.clear();
        BanksGiven = true;
        const FUZZ_TPM_ALGORITHM &Algorithm =
            FUZZ_TPM_ALGORITHMS[(Value & 0xFF) % CountOf(FUZZ_TPM_ALGORITHMS)];
        UINT16 Size = (Value >> 8 & 0xFF) != 0 ? (UINT16)(Value >> 8 & 0xFF) : Algorithm.Size;
        // The PCR mask has 24 bits, 16 from the top of Value and 8 from one more byte: a top half
        // of 0x00FF followed by 0x80 gives 0x8000FF.
        Tcg2.Banks.push_back({Algorithm.Id, Size, (Value >> 16) | (UINT32)Input.U8() << 16});
        break;
      }
      case FUZZ_TPM_PCRS_PER_ANSWER:
        Tcg2.PcrsPerAnswer = Value % 25;
        break;
      case FUZZ_TPM_PROPERTY: {
        if (!PropertiesGiven) Tcg2.Properties.clear();
        PropertiesGiven = true;
        UINT32 Property = FUZZ_TPM_PROPERTIES[(Value & 0xFF) % CountOf(FUZZ_TPM_PROPERTIES)];
        UINT32 Held = Input.U32();
        // A TPM gives each property once, in the order of their numbers.
        auto At = std::find_if(Tcg2.Properties.begin(), Tcg2.Properties.end(),
                               [&](const auto &Kept) { return Kept.first >= Property; });
        // At is the first property not below the new one, so an equal number is overwritten and
        // another is inserted before it, which keeps the list sorted and free of duplicates.
        if (At != Tcg2.Properties.end() && At->first == Property) {
          At->second = Held;
        } else {
          Tcg2.Properties.insert(At, {Property, Held});
        }
        break;
      }
      case FUZZ_TPM_FAILS_AT:
        Tcg2.FailingCall = Value & 0xFF;
        Tcg2.FailingStatus = FUZZ_TPM_STATUSES[(Value >> 8 & 0xFF) % CountOf(FUZZ_TPM_STATUSES)];
        break;
      case FUZZ_TPM_REWRITE:
        // Value holds, from its lowest byte up, the call to change, the position in its answer,
        // the new byte, and a bit that cuts the answer at that position instead.
        Tpm.RewriteCall = Value & 0xFF;
        Tpm.RewriteAt = Value >> 8 & 0xFF;
        Tpm.RewriteByte = (UINT8)(Value >> 16);
        Tpm.RewriteCuts = (Value >> 24 & 1) != 0;
        break;
      case FUZZ_TPM_SETTINGS:
        break;
    }
  }

  void BuildLog(READER &Input, UINT32 Value) {
    // Builds a log in the proper format, adds up to seven events and places it like any low or
    // arena block.
    EventLog Log;
    size_t Events = (Value & 0xFF) % 8;
    for (size_t Index = 0; Index < Events; Index++) {
      UINT8 Pcr = Input.U8(), Type = Input.U8(), Fill = Input.U8(), Size = Input.U8();
      Log.Add(Pcr % 24, 0x80000000u + Type, Fill, Size);
    }
    UINT64 Address = PlaceBlock((UINT8)(Value >> 16), Log.Bytes, false);
    // With no room for it, the log set before stays in force.
    if (Address == 0) return;
    // Counts events back from the last: 0 names the last event, 1 the one before. One value past
    // the first event makes LastEntry the byte before the last event, to test an address given as
    // the last entry that was not chosen from the events' starts.
    size_t Back = (Value >> 8 & 0xFF) % (Log.Starts.size() + 1);
    FakeTcg2 &Tcg2 = World.Tcg2;
    Tcg2.Location = Address;
    Tcg2.LastEntry = Back < Log.Starts.size()
                         ? Address + Log.Starts[Log.Starts.size() - 1 - Back]
                         : Address + Log.Starts.back() - 1;
    World.Tpm.EventEnds.clear();
    // An event ends where the next one starts, and the last ends with the log.
    for (size_t Index = 1; Index < Log.Starts.size(); Index++) {
      World.Tpm.EventEnds.push_back(Log.Starts[Index]);
    }
    World.Tpm.EventEnds.push_back(Log.Bytes.size());
    World.Tpm.Built = Log.Bytes;
    // Forgets the pairs of earlier records, which Finish would otherwise put over this log. A pair
    // read later still replaces it, so the later record wins.
    LogPointers.clear();
  }

  void Set(READER &Input) {
    FakeFirmware &Firmware = World.Firmware;
    UINT8 Setting = Input.U8() % FUZZ_SETTINGS;
    UINT32 Value = Input.U32();
    switch ((FUZZ_SETTING)Setting) {
      case FUZZ_DESCRIPTOR_SIZE:
        // A Value of 0 gives 48, the 40 bytes of the structure and 8 more. The modulus lets the
        // size take any value from 0 to 4096, including ones too small for the structure.
        Firmware.DescriptorSize =
            (Value + sizeof(EFI_MEMORY_DESCRIPTOR) + 8) % (MAX_DESCRIPTOR_SIZE + 1);
        break;
      case FUZZ_MAP_FAILS:
        Firmware.MemoryMapStatus = FUZZ_MAP_STATUSES[(Value & 0xFF) % CountOf(FUZZ_MAP_STATUSES)];
        // From 0 to 3. GivesNoMap depends on the 0, where not even the first call succeeds.
        Firmware.MemoryMapGoodCalls = (Value >> 8) % 4;
        break;
      case FUZZ_MAP_CLAIMS_SUCCESS:
        Firmware.MemoryMapClaimsSuccess = true;
        break;
      case FUZZ_MAP_GROWS:
        Firmware.MemoryMapGrowth = Value % MAP_GROWTH_CHOICES;
        break;
      case FUZZ_POOL_FAILS:
        // Bit 8 chooses between limiting how many allocations are left and naming a single one
        // that fails.
        if ((Value & 0x100) != 0) {
          Firmware.AllocationsLeft = Value & 0xFF;
        } else {
          Firmware.FailingAllocation = Value & 0xFF;
        }
        break;
      case FUZZ_FIRMWARE_REVISION:
        Firmware.SystemTable.FirmwareRevision = Value;
        break;
      case FUZZ_UEFI_REVISION:
        Firmware.SystemTable.Hdr.Revision = Value;
        break;
      case FUZZ_VENDOR:
        // A low byte of 0xFF means no vendor string; smaller values are its length, so an empty
        // string is possible too.
        World.HasVendor = (Value & 0xFF) != 0xFF;
        World.Vendor.clear();
        for (UINT32 Index = 0; World.HasVendor && Index < (Value & 0xFF); Index++) {
          World.Vendor += (CHAR16)Input.U16();
        }
        break;
      case FUZZ_CLOCK:
        // Fills the time byte by byte, so that months, days and hours that cannot exist occur.
        for (size_t Index = 0; Index < sizeof(EFI_TIME); Index++) {
          reinterpret_cast<UINT8 *>(&Firmware.Time)[Index] = Input.U8();
        }
        Firmware.TimeStatus = FUZZ_CLOCK_STATUSES[(Value & 0xFF) % CountOf(FUZZ_CLOCK_STATUSES)];
        Firmware.SystemTable.RuntimeServices =
            (Value & 0x100) != 0 ? nullptr : &Firmware.RuntimeServices;
        break;
      case FUZZ_VARIABLE_FAILS: {
        size_t Kind = (Value & 0xFF) % FUZZ_VARIABLE_NAME_KINDS;
        // Reads the boot option's number from the top two bytes of Value through a reader of its
        // own: 0x001A there names "Boot001A". The main input is not advanced.
        READER Number{reinterpret_cast<const UINT8 *>(&Value) + 2, 2};
        Firmware.VariableStatus[VariableName(Number, Kind)] =
            FUZZ_VARIABLE_STATUSES[(Value >> 8 & 0xFF) % CountOf(FUZZ_VARIABLE_STATUSES)];
        break;
      }
      case FUZZ_NAMES_FAIL:
        Firmware.NamesBeforeFailure = Value & 0xFF;
        Firmware.NextNameStatus =
            FUZZ_VARIABLE_STATUSES[(Value >> 8 & 0xFF) % CountOf(FUZZ_VARIABLE_STATUSES)];
        break;
      case FUZZ_NAMES_IN_A_CIRCLE:
        Firmware.NamesInACircle = true;
        break;
      case FUZZ_NO_VARIABLE_SERVICE:
        // A remainder of 0 removes GetVariable, 1 removes GetNextVariableName, and 2 removes both.
        if (Value % 3 != 1) Firmware.RuntimeServices.GetVariable = nullptr;
        if (Value % 3 != 0) Firmware.RuntimeServices.GetNextVariableName = nullptr;
        break;
      case FUZZ_VARIABLE_SIZE_LIE:
        Firmware.VariableSizeLie = 1 + Value % 64;
        break;
      case FUZZ_PATH_TO_TEXT:
        World.PathToText = true;
        World.PathToTextFails = (Value & 1) != 0;
        World.PathToTextMissing = (Value & 2) != 0;
        break;
      case FUZZ_SETTINGS:
        break;
    }
  }

  EFI_MEMORY_DESCRIPTOR NewRegion(const RECORD &Record) {
    EFI_MEMORY_DESCRIPTOR Region{};
    Region.Type = RegionType(Record.Byte);
    Region.Attribute = RegionAttributes(Record.Byte2);
    // The start and a wrapping size are known once the blocks are placed.
    Region.NumberOfPages = Record.Length;
    // The caller appends the region itself right after this, which keeps the two lists in step.
    RegionStarts.push_back(Record.Pointer);
    RegionStarts.back().Kind += FUZZ_POINTER_KINDS;  // marks a start still to resolve
    return Region;
  }

  // A readable region that the fake cannot back with memory is made device
  // memory; one that runs past the end of its arena is cut there.
  void ResolveRegion(size_t Index) {
    POINTER Start = RegionStarts[Index];
    // A kind without the mark belongs to a block's own region, whose start was known when it was
    // made.
    if (Start.Kind < FUZZ_POINTER_KINDS) return;
    Start.Kind -= FUZZ_POINTER_KINDS;
    EFI_MEMORY_DESCRIPTOR &Region = Regions[Index];
    Region.PhysicalStart = Resolve(Start) / PAGE * PAGE;
    if (Region.NumberOfPages == FUZZ_WRAPPING_PAGES) {
      // One page more than what would end exactly at the top of the address space: from 0 that is
      // 2^52 + 1 pages, whose end comes out as 0x1000 in 64 bits.
      Region.NumberOfPages = (~0ULL - Region.PhysicalStart) / PAGE + 2;
      return;
    }
    // A region that may not be read needs no memory behind it, so it can lie anywhere.
    if (!Readable(Region)) return;
    UINT64 End = InHighArena(Region.PhysicalStart) ? FUZZ_HIGH_END : FUZZ_ARENA_END;
    if (Region.PhysicalStart >= End ||
        (Region.PhysicalStart >= FUZZ_ARENA_END && !InHighArena(Region.PhysicalStart))) {
      Region.Type = EfiMemoryMappedIO;
    } else if (Region.PhysicalStart + Region.NumberOfPages * PAGE > End) {
      Region.NumberOfPages = (End - Region.PhysicalStart) / PAGE;
    }
  }

  // The read-protect attribute overrides a type that would otherwise be readable.
  static bool Readable(const EFI_MEMORY_DESCRIPTOR &Region) {
    return ReadableType(Region.Type) && (Region.Attribute & EFI_MEMORY_RP) == 0;
  }

  // A page is mapped when readable regions cover it and no other region
  // does, or when it lies in the first MiB and no region refuses it; a
  // region whose size wraps around covers nothing. With no map at all the
  // first MiB and every block's pages are mapped: the applications read
  // anything then, and a run that reads elsewhere is abandoned.
  void Protect() {
    // Bits that are combined for each page, so that overlapping regions leave both marks: a page
    // that is both has the value 3, which is not READABLE.
    constexpr UINT8 READABLE = 1, REFUSED = 2;
    std::vector<UINT8> Low(LOW_PAGES, 0), High(HIGH_PAGES, 0);
    // Marks the pages of one arena that a region touches, clipped to the arena. A region of two
    // pages that begins one page below Base marks just the first page.
    auto Cover = [](std::vector<UINT8> &Covered, UINT64 Base, const EFI_MEMORY_DESCRIPTOR &Region,
                    UINT8 How) {
      UINT64 Start = Region.PhysicalStart;
      UINT64 End = Start + Region.NumberOfPages * PAGE;
      UINT64 Limit = Base + Covered.size() * PAGE;
      if (End <= Base || Start >= Limit) return;
      size_t First = Start <= Base ? 0 : (Start - Base) / PAGE;
      size_t Last = End >= Limit ? Covered.size() : (End - Base + PAGE - 1) / PAGE;
      for (size_t Page = First; Page < Last; Page++) Covered[Page] |= How;
    };
    bool All = World.GivesNoMap();
    gAnyReadAbandons = All;
    for (const EFI_MEMORY_DESCRIPTOR &Region : Regions) {
      if (All || Wraps(Region) || Region.NumberOfPages == 0) continue;
      UINT8 How = Readable(Region) ? READABLE : REFUSED;
      Cover(Low, FUZZ_LOW_START, Region, How);
      Cover(High, FUZZ_HIGH_START, Region, How);
    }
    // With no map, the blocks' own pages: a table no longer than its block.
    for (const FUZZ_BLOCK_PLACE &Placed : World.Blocks) {
      if (!All) break;
      EFI_MEMORY_DESCRIPTOR Own{};
      Own.PhysicalStart = Placed.Address / PAGE * PAGE;
      Own.NumberOfPages = (Placed.Address + Placed.Size - Own.PhysicalStart + PAGE - 1) / PAGE;
      Cover(Low, FUZZ_LOW_START, Own, READABLE);
      Cover(High, FUZZ_HIGH_START, Own, READABLE);
    }
    World.OpenPages.assign(LOW_PAGES, false);
    for (size_t Page = 0; Page < LOW_PAGES; Page++) {
      bool FirstMiB = FUZZ_LOW_START + Page * PAGE < FUZZ_FIRST_MIB_END;
      // Outside the first MiB a page with no mark is closed; inside it an unmarked page is open. A
      // refusing region closes it in both cases, even where a readable one overlaps it.
      World.OpenPages[Page] = Low[Page] == READABLE || (FirstMiB && (Low[Page] & REFUSED) == 0);
    }
    World.OpenHighPages.assign(HIGH_PAGES, false);
    for (size_t Page = 0; FUZZ_HIGH_MAPPED && Page < HIGH_PAGES; Page++) {
      World.OpenHighPages[Page] = High[Page] == READABLE;
    }
    // Done last, from the finished lists, which Mapped goes on using as the record of what is
    // open.
    CloseUnopened(World.OpenPages, FUZZ_LOW_START);
    if (FUZZ_HIGH_MAPPED) CloseUnopened(World.OpenHighPages, FUZZ_HIGH_START);
  }

  static void CloseUnopened(const std::vector<bool> &Open, UINT64 Base) {
    // Finds runs of pages in the same state and closes each shut run with one call. ResetMemory
    // left the pages open, so an open run needs no call.
    for (size_t Page = 0; Page < Open.size();) {
      size_t End = Page;
      while (End < Open.size() && Open[End] == Open[Page]) End++;
      if (!Open[Page]) {
        mprotect((void *)(UINTN)(Base + Page * PAGE), (End - Page) * PAGE, PROT_NONE);
      }
      Page = End;
    }
  }

  // The address a pointer names, cut to the Width bytes of what holds it.
  UINT64 Resolve(const POINTER &Pointer, size_t Width = sizeof(UINT64)) const {
    UINT64 Address = 0;
    if (Pointer.Kind == FUZZ_IN_BLOCK) {
      // With no block to name, the pointer is null.
      if (World.Blocks.empty()) return 0;
      Address = World.Blocks[Pointer.Block % World.Blocks.size()].Address + (int64_t)Pointer.Offset;
    } else if (Pointer.Kind == FUZZ_RAW32 || Pointer.Kind == FUZZ_RAW64) {
      Address = Pointer.Raw;
    }
    // Keeps the low bytes only: for a Width of 4 the mask is 0xFFFFFFFF.
    if (Width < sizeof(UINT64)) Address &= ~0ULL >> (64 - 8 * Width);
    // Follows the cut, which can itself produce an address in page 0: 0x100000010 cut to four
    // bytes is 0x10 and is then moved up. Null stays null.
    if (Address != 0 && Address < FIRST_MAPPABLE) Address += FIRST_MAPPABLE;
    return Address;
  }

  static EFI_GUID Guid(const RECORD &Record) {
    size_t Kind = Record.Byte % FUZZ_GUIDS;
    if (Kind == OWN_GUID) return Record.Guid;
    if (Kind == NEAR_ACPI20) {
      EFI_GUID Near = GuidFromText(KNOWN_GUIDS[FUZZ_ACPI20].Text);
      // Changes the lowest bit of the last byte, so that a comparison that stops short of the
      // whole GUID takes the entry for ACPI 2.0.
      Near.Data4[7] ^= 1;
      return Near;
    }
    return GuidFromText(KNOWN_GUIDS[Kind].Text);
  }

  const FUZZ_BLOCK_PLACE *Block(UINT8 Index) const {
    return World.Blocks.empty() ? nullptr : &World.Blocks[Index % World.Blocks.size()];
  }

  void Link(const RECORD &Record) {
    const FUZZ_BLOCK_PLACE *Target = Block(Record.Byte);
    size_t Width = (Record.Byte2 & 1) != 0 ? 8 : 4;
    // A link that does not fit wholly inside its block is dropped, so links do not write into
    // neighbouring memory.
    if (Target == nullptr || !Writable(*Target) || Record.Offset + Width > Target->Size) return;
    UINT64 Value = Resolve(Record.Pointer, Width);
    std::memcpy((UINT8 *)(UINTN)Target->Address + Record.Offset, &Value, Width);
  }

  void Checksum(const RECORD &Record) {
    const FUZZ_BLOCK_PLACE *Target = Block(Record.Byte);
    if (Target == nullptr || !Writable(*Target) || Record.Offset >= Target->Size) return;
    size_t Left = Target->Size - Record.Offset;
    // A length of 0, or one beyond the block, means up to the block's end.
    size_t Length = Record.Length == 0 || Record.Length > Left ? Left : Record.Length;
    if (Record.Byte2 >= Length) return;
    auto *Bytes = (UINT8 *)(UINTN)Target->Address + Record.Offset;
    UINT8 Sum = 0;
    for (size_t Index = 0; Index < Length; Index++) {
      // The checksum byte's old value is left out, so applying the same checksum twice gives the
      // same result.
      if (Index != Record.Byte2) Sum += Bytes[Index];
    }
    // Makes the range sum to 0 modulo 256: if the other bytes add up to 0xF0, this one becomes
    // 0x10.
    Bytes[Record.Byte2] = (UINT8)(0 - Sum);
  }

  void Fault(FUZZ_FAULT Fault, UINT16 Amount) {
    FakeVolume &Volume = World.Volume;
    // One fault for each operation of the volume. The distance from FUZZ_FAILS_AT is cast to the
    // operation, so both enumerations must keep the same order. Amount's low byte picks the call
    // and its high byte the status.
    if (Fault >= FUZZ_FAILS_AT && Fault <= FUZZ_FAILS_AT_LAST) {
      Volume.Faults.push_back({(FakeVolume::OPERATION)(Fault - FUZZ_FAILS_AT),
                               (size_t)(Amount & 0xFF),
                               FUZZ_FAULT_STATUSES[(Amount >> 8) % CountOf(FUZZ_FAULT_STATUSES)]});
      return;
    }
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
        // Leaves up to 15 numbered folders from earlier captures. Each file holds its own number,
        // as many times as that number, so that one overwritten or mixed up can be told apart.
        for (UINT16 Number = 1; Number <= Amount % 16; Number++) {
          std::u16string Folder = u"acpi\\" + Widen(std::to_string(Number));
          Volume.Folders.insert(Folder);
          Volume.Files[Folder + u"\\firmware.txt"] = std::vector<UINT8>(Number, (UINT8)Number);
        }
        break;
      case FUZZ_OLD_DSDT:
        Volume.Files[u"dsdt.aml"].assign(Amount, 0xEE);
        break;
      case FUZZ_GET_INFO_FAILS:
        Volume.GetInfoStatus = EFI_DEVICE_ERROR;
        break;
      case FUZZ_SET_INFO_FAILS:
        Volume.SetInfoStatus = EFI_DEVICE_ERROR;
        break;
      case FUZZ_NO_VOLUME:
      // Both take the volume off the image's device; only the second lets it be found by a search
      // for the protocol.
      case FUZZ_VOLUME_ELSEWHERE:
        World.VolumeOnDevice = false;
        World.VolumeLocated = Fault == FUZZ_VOLUME_ELSEWHERE;
        break;
      case FUZZ_OPEN_VOLUME_FAILS:
        Volume.OpenVolumeStatus = EFI_DEVICE_ERROR;
        break;
      case FUZZ_NO_HANDLE_AT:
        Volume.Faults.push_back(
            {FakeVolume::OPEN, (size_t)(Amount & 0xFF),
             (Amount & 0x100) != 0 ? EFI_STATUS(3) /* write failure */ : EFI_SUCCESS, true});
        break;
      case FUZZ_IMAGE_FROM_NOWHERE:
        World.ImageFromDevice = false;
        World.ImageProtocol = (Amount & 1) == 0;
        World.VolumeOnDevice = false;
        World.VolumeLocated = true;
        break;
      case FUZZ_OLD_FILE:
        Volume.Folders.insert(u"acpi");
        // A file where a numbered folder would go, so that a name already taken by something other
        // than a folder is met.
        Volume.Files[u"acpi\\" + Widen(std::to_string(1 + Amount % 16))] = {0xAC, 0x1D};
        break;
      default:
        break;
    }
  }

  FuzzFirmware &World;
  std::vector<RECORD> Records;
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions;
  std::vector<POINTER> RegionStarts;  // by region; a block's own needs none
  // GetEventLog's location and last entry, resolved once the blocks are placed.
  std::vector<std::pair<POINTER, POINTER>> LogPointers;
  bool BanksGiven = false;
  bool PropertiesGiven = false;
  size_t NextPage = 0;
  size_t NextHighPage = 0;
  UINT64 LowNext = FUZZ_LOW_BLOCKS;
};

}  // namespace

namespace {

// A failed expectation ends the run with SIGABRT, which the fuzzer keeps as
// a crash; GoogleTest's own break_on_failure raises SIGTRAP, which it does not.
class ABORT_ON_FAILURE : public testing::EmptyTestEventListener {
  // Runs inside the expectation that failed, so the abort happens with that call still on the
  // stack.
  void OnTestPartResult(const testing::TestPartResult &Result) override {
    if (!Result.failed() || gAbandoned) return;
    std::fprintf(stderr, "%s:%d: Failure\n%s\n", Result.file_name(), Result.line_number(),
                 Result.message());
    std::abort();
  }
};

// Claims the range and the page behind it without access before anything else can settle there.
// MAP_FIXED_NOREPLACE refuses a range in use; a kernel that ignores the flag may map elsewhere,
// which is why the address is compared.
void Reserve(UINT64 Start, UINT64 End, const char *What) {
  void *Mapped = mmap((void *)(UINTN)Start, End + PAGE - Start, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Mapped != (void *)(UINTN)Start) {
    perror(What);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Only this listener reports: the default one would print the failures of
  // abandoned runs too.
  testing::TestEventListeners &Listeners = testing::UnitTest::GetInstance()->listeners();
  // Release hands the printer over to the caller, which has to delete it; Append takes ownership
  // of the new listener.
  delete Listeners.Release(Listeners.default_result_printer());
  Listeners.Append(new ABORT_ON_FAILURE);
  // Installed before libFuzzer's own handler, which calls it first.
  struct sigaction Action = {};
  Action.sa_sigaction = OnSegv;
  // SA_SIGINFO supplies the faulting address, and SA_NODEFER leaves the signal unblocked in the
  // handler, which the raise in OnSegv needs.
  Action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &Action, &gEarlierHandler);
  Reserve(FUZZ_LOW_START, FUZZ_ARENA_END, "the fuzzer's memory below 9 MiB is taken");
  if (FUZZ_HIGH_MAPPED) {
    Reserve(FUZZ_HIGH_START, FUZZ_HIGH_END, "the fuzzer's memory at 32 TiB is taken");
  }
  return 0;
}

FuzzFirmware::FuzzFirmware(const UINT8 *Data, size_t Size) {
  // Cleared before anything is built, as the last world's abandoned run would otherwise silence
  // this one's checks.
  gAbandoned = false;
  gWorld = this;
  // Before decoding, because blocks are copied into memory as soon as they are read.
  ResetMemory();
  READER Input{Data, Size};
  BUILDER Builder(*this);
  Builder.Decode(Input);
  Builder.Finish();
}

// The map has to be unsupported from the very first call. Firmware that gives it once and refuses
// later is not meant, since the application may hold that first map.
bool FuzzFirmware::GivesNoMap() const {
  return Firmware.MemoryMapStatus == EFI_UNSUPPORTED && Firmware.MemoryMapGoodCalls == 0;
}

void FuzzFirmware::Ran() const {
  if (std::getenv("FUZZ_CONSOLE") == nullptr) return;
  std::fprintf(stderr, "%s", ConsoleText(Firmware).c_str());
  for (const std::string &Call : Volume.Calls) std::fprintf(stderr, "  %s\n", Call.c_str());
}

bool FuzzFirmware::Run(const std::function<void()> &Application) {
  // Returns 0 when the jump is armed and 1 when OnSegv comes back through it. The second argument
  // saves the signal mask, which the jump restores.
  if (sigsetjmp(gAbandon, 1) != 0) {
    // What the application held stays behind; the fakes free their part.
    gAbandoned = true;
    // Drops the map the abandoned application had loaded, so that it is not carried into the next
    // run.
    FreeMemoryMap();
    return false;
  }
  // Set only once the buffer is filled, and cleared as soon as the application returns, so that a
  // fault in the test's own code is reported.
  gInApplication = true;
  Application();
  gInApplication = false;
  return true;
}

FuzzFirmware::~FuzzFirmware() {
  gWorld = nullptr;
  // An abandoned application had no chance to close its files, so open handles say nothing then.
  if (gAbandoned) return;
  Require(Volume.HandlesStillOpen() == 0, "a file handle is left open");
}

bool FuzzFirmware::Mapped(UINT64 Address, UINT64 Length) const {
  if (Length == 0) return true;
  UINT64 Last = Address + Length - 1;
  // A range that wraps past the top of the address space is not mapped.
  if (Last < Address) return false;
  for (UINT64 Page = Address / PAGE * PAGE; Page <= Last; Page += PAGE) {
    if (Page >= FUZZ_LOW_START && Page < FUZZ_ARENA_END) {
      if (!OpenPages[(Page - FUZZ_LOW_START) / PAGE]) return false;
    } else if (FUZZ_HIGH_MAPPED && InHighArena(Page)) {
      if (!OpenHighPages[(Page - FUZZ_HIGH_START) / PAGE]) return false;
    } else {
      // Page 0 and everything outside the arenas count as closed.
      return false;
    }
    // In the last page of the address space the next step would wrap to 0, and the loop would not
    // end.
    if (Page + PAGE < Page) break;
  }
  return true;
}

void FuzzFirmware::Require(bool Condition, const std::string &Message, const std::string &Detail) {
  if (gAbandoned) return;
  // Read once for the process. FUZZ_KNOWN lists messages to pass over, one to a line, and the
  // newlines around it make the search below match whole lines, not parts of a longer message.
  static const std::string Known =
      std::string("\n") + (std::getenv("FUZZ_KNOWN") ? std::getenv("FUZZ_KNOWN") : "") + "\n";
  if (Condition || Known.find("\n" + Message + "\n") != std::string::npos) return;
  // Reaches the failure listener, which prints the message and aborts the process.
  ADD_FAILURE() << Message << (Detail.empty() ? "" : "\n  ") << Detail;
}

std::string ConsoleText(const FakeFirmware &Firmware) {
  std::string Text;
  // Characters outside ASCII become question marks, which keeps one byte of text for each
  // character of output.
  for (char16_t Character : Firmware.Output()) Text += Character < 0x80 ? (char)Character : '?';
  return Text;
}
