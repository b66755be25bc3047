/*
 * Plays the UEFI firmware for code that runs in a host process: building a FakeFirmware fills the
 * system table and points gST, gBS and gImageHandle at it. The services get no pointer to their
 * object and reach it through Installed, so one object serves at a time. A test sets protocols,
 * variables, regions and statuses first; the services answer from these and keep count or record
 * of much of what they were asked. Pool blocks are held by address from AllocatePool to FreePool,
 * and the destructor checks that none is left. Unless the test sets its own, the memory map is
 * built from the live ExactBlocks.
 */
#include "tests/host/FakeFirmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "firmware/DevicePath.h"
#include "firmware/Globals.h"

namespace {
// Set by the constructor and cleared by the destructor. A second object built while the first is
// alive takes its place, and the end of either leaves none installed.
FakeFirmware *Installed = nullptr;
}

// The tables point at members of this object and the globals point at the tables, so the object
// must stay in place and outlive the code that uses them.
FakeFirmware::FakeFirmware() {
  SystemTable.Hdr.Signature = 0x5453595320494249ULL;  // "IBI SYST"
  SystemTable.ConOut = &ConOut;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  RuntimeServices.GetTime = GetTime;
  RuntimeServices.GetVariable = GetVariable;
  RuntimeServices.GetNextVariableName = GetNextVariableName;
  ConOut.OutputString = OutputString;
  BootServices.OpenProtocol = OpenProtocol;
  BootServices.LocateProtocol = LocateProtocol;
  BootServices.GetMemoryMap = GetMemoryMap;
  BootServices.AllocatePool = AllocatePool;
  BootServices.FreePool = FreePool;
  BootServices.LoadImage = LoadImage;
  BootServices.StartImage = StartImage;
  BootServices.UnloadImage = UnloadImage;
  // Starts with no tables: a count of 0 and a null pointer.
  SetConfigurationTable({});
  Installed = this;
  gImageHandle = ImageHandle;
  gST = &SystemTable;
  gBS = &BootServices;
}

// Blocks still in Pool are code under test that forgot FreePool. After this the globals are null,
// so a late use of gBS or gST fails at once instead of reaching a dead object.
FakeFirmware::~FakeFirmware() {
  EXPECT_EQ(Pool.size(), 0u) << "pool memory taken and never given back";
  Installed = nullptr;
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
}

// The services need an object to answer from, and there is none to return a reference to, so the
// process ends here after naming the reason.
FakeFirmware &FakeFirmware::Current() {
  if (Installed == nullptr) {
    ADD_FAILURE() << "firmware service called with no fake firmware installed";
    std::abort();
  }
  return *Installed;
}

// Copies the entries into a block of exactly their size, so that reading one entry too many is
// caught. The former block is freed, which leaves pointers into the old table dangling. The block
// is a listed one and so shows up in the memory map built by GetMemoryMap.
void FakeFirmware::SetConfigurationTable(const std::vector<EFI_CONFIGURATION_TABLE> &Entries) {
  // An empty table still gets a block of its own: reading it is an error.
  ConfigurationBlock = std::make_unique<ExactBlock>(
      Entries.empty() ? 1 : Entries.size() * sizeof(EFI_CONFIGURATION_TABLE));
  if (!Entries.empty()) {
    std::memcpy(ConfigurationBlock->Data(), Entries.data(),
                Entries.size() * sizeof(EFI_CONFIGURATION_TABLE));
  }
  SystemTable.NumberOfTableEntries = Entries.size();
  SystemTable.ConfigurationTable =
      Entries.empty() ? nullptr
                      : reinterpret_cast<EFI_CONFIGURATION_TABLE *>(ConfigurationBlock->Data());
}

// Points into the table the code under test reads, so a change made through it is seen there.
// Index is not checked and must be below NumberOfTableEntries.
EFI_CONFIGURATION_TABLE *FakeFirmware::ConfigurationEntry(size_t Index) {
  return &SystemTable.ConfigurationTable[Index];
}

// Joins the strings in call order with nothing between them, so a text compares the same whether
// it was printed whole or in pieces.
std::u16string FakeFirmware::Output() const {
  std::u16string All;
  for (const auto &Call : Calls) All += Call;
  return All;
}

// The pair of handle and GUID is the key: installing the same protocol again on a handle replaces
// the interface. Only the pointer is kept, so what it points to must last as long as it is used.
void FakeFirmware::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface) {
  Protocols[{Handle, Key(Protocol)}] = Interface;
}

// Makes Device the place the running image came from: OpenProtocol for the loaded image protocol
// on ImageHandle now finds it.
void FakeFirmware::LoadImageFrom(EFI_HANDLE Device) {
  LoadedImage.Revision = 0x1000;
  LoadedImage.SystemTable = &SystemTable;
  LoadedImage.DeviceHandle = Device;
  InstallProtocol(ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &LoadedImage);
}

// LocateProtocol hands out status and interface just as given, so an error can come with a
// non-null interface, or success with a null one.
void FakeFirmware::SetLocateResult(const EFI_GUID &Protocol, EFI_STATUS Status,
                                   VOID *Interface) {
  LocateResults[Key(Protocol)] = {Status, Interface};
}

// From now on the live blocks are left out of the map, even if NewRegions is empty. Regions added
// by growth or by allocations are still put behind these.
void FakeFirmware::SetMemoryMap(const std::vector<EFI_MEMORY_DESCRIPTOR> &NewRegions) {
  OwnMemoryMap = true;
  Regions = NewRegions;
}

// End is exclusive. The start is rounded down and the end up to whole pages: 0x1800 to 0x2001
// gives a start of 0x1000 and (0x1001 + 0xFFF) / 0x1000 = 2 pages.
EFI_MEMORY_DESCRIPTOR Region(UINT32 Type, UINT64 Start, UINT64 End, UINT64 Attribute) {
  EFI_MEMORY_DESCRIPTOR Descriptor{};
  Descriptor.Type = Type;
  Descriptor.Attribute = Attribute;
  Descriptor.PhysicalStart = Start / EFI_PAGE_SIZE * EFI_PAGE_SIZE;
  Descriptor.NumberOfPages = (End - Descriptor.PhysicalStart + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  return Descriptor;
}

// An empty block counts as one byte, since at a page boundary it would otherwise give a region of
// no pages.
EFI_MEMORY_DESCRIPTOR RegionOf(const ExactBlock &Block, UINT32 Type) {
  UINT64 Start = (UINTN)Block.Data();
  return Region(Type, Start, Start + (Block.Size() == 0 ? 1 : Block.Size()));
}

// The raw bytes of the GUID serve as a map key. The length is passed along, so zero bytes inside
// do not end the string.
std::string FakeFirmware::Key(const EFI_GUID &Guid) {
  return std::string(reinterpret_cast<const char *>(&Guid), sizeof(Guid));
}

// Copies the string, so the caller may reuse its buffer after the call.
EFI_STATUS EFIAPI FakeFirmware::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                      const CHAR16 *String) {
  FakeFirmware &Firmware = Current();
  EXPECT_EQ(This, &Firmware.ConOut);
  Firmware.Calls.emplace_back(String);
  return EFI_SUCCESS;
}

// Wrong arguments fail the test but do not change the answer, which depends on handle and GUID
// alone. A protocol that was not installed gives EFI_UNSUPPORTED and a null interface.
EFI_STATUS EFIAPI FakeFirmware::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                      VOID **Interface, EFI_HANDLE AgentHandle,
                                      EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  FakeFirmware &Firmware = Current();
  EXPECT_EQ(AgentHandle, gImageHandle) << "interfaces are taken for the image itself";
  EXPECT_NE(AgentHandle, nullptr);
  EXPECT_EQ(ControllerHandle, nullptr);
  EXPECT_EQ(Attributes, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  auto Found = Firmware.Protocols.find({Handle, Key(*Protocol)});
  if (Found == Firmware.Protocols.end()) {
    *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  *Interface = Found->second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                        VOID **Interface) {
  FakeFirmware &Firmware = Current();
  // Counts lookups that find nothing as well.
  Firmware.LocateCount++;
  EXPECT_EQ(Registration, nullptr);
  auto Found = Firmware.LocateResults.find(Key(*Protocol));
  if (Found == Firmware.LocateResults.end()) {
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *Interface = Found->second.Interface;
  return Found->second.Status;
}

EFI_STATUS EFIAPI FakeFirmware::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                             UINTN *MapKey, UINTN *DescriptorSize,
                                             UINT32 *DescriptorVersion) {
  FakeFirmware &Firmware = Current();
  // The count moves on whether or not the call fails. With MemoryMapGoodCalls at 1 and an error
  // status, the first call, which usually asks for the size, works and the second fails.
  if (Firmware.MemoryMapCalls++ >= Firmware.MemoryMapGoodCalls &&
      EFI_ERROR(Firmware.MemoryMapStatus)) {
    return Firmware.MemoryMapStatus;
  }
  // Success with no output written: size, key and stride stay as the caller left them.
  if (Firmware.MemoryMapClaimsSuccess) return EFI_SUCCESS;
  // Grows the map on each call that gets here, before the size is worked out, so a buffer of
  // exactly the size told last time is too small again. The count of extra regions picks the
  // address, which gives each new one a page of its own.
  for (size_t Added = 0; Added < Firmware.MemoryMapGrowth; Added++) {
    UINT64 Start = 0x7800000000ULL + EFI_PAGE_SIZE * Firmware.ExtraRegions.size();
    Firmware.ExtraRegions.push_back(Region(EfiMemoryMappedIO, Start, Start + 1, EFI_MEMORY_UC));
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions = Firmware.Regions;
  if (!Firmware.OwnMemoryMap) {
    // Blocks in address order; those that share a page share one region, as
    // no firmware lists two regions over the same memory.
    Regions.clear();
    for (const ExactBlock *Block : ExactBlock::Live()) {
      EFI_MEMORY_DESCRIPTOR Pages = RegionOf(*Block);
      if (!Regions.empty()) {
        EFI_MEMORY_DESCRIPTOR &Last = Regions.back();
        UINT64 LastEnd = Last.PhysicalStart + Last.NumberOfPages * EFI_PAGE_SIZE;
        // Works because Live sorts by address. A block on pages 0x1000 to 0x3000 followed by one
        // on 0x2000 to 0x4000 becomes one region of (0x4000 - 0x1000) / 0x1000 = 3 pages. Regions
        // that only touch stay apart.
        if (Pages.PhysicalStart < LastEnd) {
          UINT64 End = Pages.PhysicalStart + Pages.NumberOfPages * EFI_PAGE_SIZE;
          if (End > LastEnd) Last.NumberOfPages = (End - Last.PhysicalStart) / EFI_PAGE_SIZE;
          continue;
        }
      }
      Regions.push_back(Pages);
    }
  }
  Regions.insert(Regions.end(), Firmware.ExtraRegions.begin(), Firmware.ExtraRegions.end());
  // The stride is a setting and may differ from the size of the structure, so callers have to step
  // by DescriptorSize and not by array index.
  UINTN Stride = Firmware.DescriptorSize;
  *DescriptorSize = Stride;
  *DescriptorVersion = 1;
  *MapKey = 0x4D41504B;
  UINTN Needed = Regions.size() * Stride;
  if (*MemoryMapSize < Needed || MemoryMap == nullptr) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(MemoryMap);
  // Fills all the caller claims to have: an overstated size runs into the sanitizer, and gaps
  // between descriptors hold noise instead of zeros. With a stride of 48 and descriptors of 40
  // bytes, bytes 40 to 47 stay 0xA5.
  std::memset(Bytes, 0xA5, *MemoryMapSize);
  for (size_t Index = 0; Index < Regions.size(); Index++) {
    std::memcpy(Bytes + Index * Stride, &Regions[Index], std::min(Stride, sizeof(Regions[Index])));
  }
  *MemoryMapSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  FakeFirmware &Firmware = Current();
  EXPECT_EQ(PoolType, EfiLoaderData);
  // Failed calls are counted too, so FailingAllocation is the index from 0 among all calls.
  // AllocationsLeft instead counts successes down, and at 0 every further call fails.
  size_t Call = Firmware.PoolAllocations++;
  if (Firmware.AllocationsLeft == 0 || Call == Firmware.FailingAllocation) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  Firmware.AllocationsLeft--;
  // An allocation can change the memory map, so a map size asked for earlier may no longer do. The
  // loop uses up the next-allocation count: with 2 set for the next and 1 for each, this call adds
  // 3 regions and the following one adds 1.
  Firmware.RegionsAddedByNextAllocation += Firmware.RegionsAddedByEachAllocation;
  for (; Firmware.RegionsAddedByNextAllocation != 0; Firmware.RegionsAddedByNextAllocation--) {
    UINT64 Start = 0x7000000000ULL + EFI_PAGE_SIZE * Firmware.ExtraRegions.size();
    Firmware.ExtraRegions.push_back(Region(EfiBootServicesData, Start, Start + 1));
  }
  // Pool memory is no table: it stays out of the memory map's regions.
  auto Block = std::make_unique<ExactBlock>(Size, BlockPlace{.Unlisted = true});
  *Buffer = Block->Data();
  // Moving the pointer leaves the block where it is, so the address just handed out stays valid
  // and is what FreePool looks up.
  Firmware.Pool[*Buffer] = std::move(Block);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FreePool(VOID *Buffer) {
  FakeFirmware &Firmware = Current();
  // Erasing the entry frees the block, so a later read of it is reported by the sanitizer. A
  // second FreePool of the same address finds no entry and fails the test.
  if (Firmware.Pool.erase(Buffer) == 0) {
    ADD_FAILURE() << "FreePool of memory the pool never gave";
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::GetTime(EFI_TIME *Time, VOID *Capabilities) {
  FakeFirmware &Firmware = Current();
  Firmware.TimeCalls++;
  EXPECT_EQ(Capabilities, nullptr);
  // On an error Time is left untouched.
  if (EFI_ERROR(Firmware.TimeStatus)) return Firmware.TimeStatus;
  *Time = Firmware.Time;
  return EFI_SUCCESS;
}

// Name and GUID together identify a variable. An existing one is changed in place and keeps its
// position, which is the order GetNextVariableName follows.
void FakeFirmware::SetVariable(const std::u16string &Name, const EFI_GUID &Guid,
                               const std::vector<UINT8> &Data, UINT32 Attributes) {
  for (Variable &Existing : Variables) {
    if (Existing.Name == Name && std::memcmp(&Existing.Guid, &Guid, sizeof(Guid)) == 0) {
      Existing.Attributes = Attributes;
      Existing.Data = Data;
      return;
    }
  }
  Variables.push_back({Name, Guid, Attributes, Data});
}

// A status set for the name answers first, whatever the GUID. If the buffer is too small, the
// needed size and the attributes are still given. VariableSizeLie makes a successful read report
// more than the buffer holds: with a DataSize of 16 and a lie of 4, the caller is told 20.
EFI_STATUS EFIAPI FakeFirmware::GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                            UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  FakeFirmware &Firmware = Current();
  Firmware.VariableCalls++;
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    ADD_FAILURE() << "GetVariable without a name, a GUID or a size";
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Name(VariableName);
  auto Failing = Firmware.VariableStatus.find(Name);
  if (Failing != Firmware.VariableStatus.end()) return Failing->second;
  for (const Variable &Found : Firmware.Variables) {
    if (Found.Name != Name || std::memcmp(&Found.Guid, VendorGuid, sizeof(EFI_GUID)) != 0) continue;
    if (Attributes != nullptr) *Attributes = Found.Attributes;
    if (*DataSize < Found.Data.size()) {
      *DataSize = Found.Data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    // A variable of no bytes may be read with no buffer.
    if (!Found.Data.empty()) {
      EXPECT_NE(Data, nullptr);
      std::memcpy(Data, Found.Data.data(), Found.Data.size());
    }
    *DataSize = Firmware.VariableSizeLie != 0 ? *DataSize + Firmware.VariableSizeLie
                                              : Found.Data.size();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeFirmware::GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                    EFI_GUID *VendorGuid) {
  FakeFirmware &Firmware = Current();
  // An empty name starts the list; else the one after the name given.
  std::u16string Previous(VariableName);
  size_t Next = 0;
  if (!Previous.empty()) {
    while (Next < Firmware.Variables.size() &&
           (Firmware.Variables[Next].Name != Previous ||
            std::memcmp(&Firmware.Variables[Next].Guid, VendorGuid, sizeof(EFI_GUID)) != 0)) {
      Next++;
    }
    // The name and GUID passed in are not in the list, so there is no place to go on from.
    if (Next == Firmware.Variables.size()) return EFI_INVALID_PARAMETER;
    Next++;
  }
  // Next is an index here: with NamesBeforeFailure at 2, the first two names are given and asking
  // for the third answers NextNameStatus. As this comes before the checks for the end, it can also
  // replace EFI_NOT_FOUND there.
  if (Next >= Firmware.NamesBeforeFailure) return Firmware.NextNameStatus;
  // After the last name comes the first again, so a caller that waits for EFI_NOT_FOUND would loop
  // for good. With no variables, the next line still ends the list.
  if (Next == Firmware.Variables.size() && Firmware.NamesInACircle) Next = 0;
  if (Next == Firmware.Variables.size()) return EFI_NOT_FOUND;
  const Variable &Found = Firmware.Variables[Next];
  UINTN Size = (Found.Name.size() + 1) * sizeof(CHAR16);
  // The name in the buffer is left alone, so the caller can repeat the call with a larger one and
  // go on from the same place.
  if (*VariableNameSize < Size) {
    *VariableNameSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(VariableName, Found.Name.c_str(), Size);
  *VendorGuid = Found.Guid;
  *VariableNameSize = Size;
  return EFI_SUCCESS;
}

// Goes through unsigned char so that a byte of 0xE9 becomes 0x00E9 and not 0xFFE9. Bytes are
// widened one by one, with no UTF-8 decoding.
std::u16string Widen(const std::string &Text) {
  std::u16string Wide;
  for (unsigned char Character : Text) Wide += static_cast<char16_t>(Character);
  return Wide;
}

EFI_STATUS EFIAPI FakeFirmware::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                          EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                          VOID *SourceBuffer, UINTN SourceSize,
                                          EFI_HANDLE *ImageHandle) {
  FakeFirmware &Firmware = Current();
  EXPECT_EQ(SourceBuffer, nullptr);
  EXPECT_EQ(SourceSize, 0u);
  LoadCall Call{BootPolicy, ParentImageHandle, {}};
  // Node by node to the end of the whole path: a path without one runs off
  // its allocation, which the sanitizer reports.
  const auto *Node = reinterpret_cast<const UINT8 *>(DevicePath);
  while (true) {
    // The length is little-endian and read by bytes, because a node may lie at any address: 0x04,
    // 0x00 gives 4.
    UINTN Length = Node[2] | Node[3] << 8;
    EXPECT_GE(Length, sizeof(EFI_DEVICE_PATH_PROTOCOL));
    // A length below that of the header cannot be walked; 0 would keep the loop on the same node
    // forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    Call.Path.insert(Call.Path.end(), Node, Node + Length);
    // The subtype matters: an end node that closes only one instance of a path does not stop the
    // walk. The final node has already been copied into Path.
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
    Node += Length;
  }
  Firmware.LoadCalls.push_back(Call);
  // An error may still come with an image, as UEFI allows for EFI_SECURITY_VIOLATION; the caller
  // then has a handle to unload.
  bool HandsOut = !EFI_ERROR(Firmware.LoadStatus) || Firmware.LoadHandsOutImage;
  *ImageHandle = HandsOut ? Firmware.LoadedHandle : nullptr;
  return Firmware.LoadStatus;
}

EFI_STATUS EFIAPI FakeFirmware::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                           CHAR16 **ExitData) {
  FakeFirmware &Firmware = Current();
  Firmware.Started.push_back(ImageHandle);
  // The options are copied now, as the caller may free them once the image returns. An empty entry
  // is stored when there are none, so Started and StartedOptions share their indexes.
  std::vector<UINT8> Options;
  auto Found = Firmware.Protocols.find({ImageHandle, Key(EFI_LOADED_IMAGE_PROTOCOL_GUID)});
  if (Found != Firmware.Protocols.end() && Found->second != nullptr) {
    const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Found->second);
    const auto *Bytes = static_cast<const UINT8 *>(Image->LoadOptions);
    if (Bytes != nullptr) Options.assign(Bytes, Bytes + Image->LoadOptionsSize);
  }
  Firmware.StartedOptions.push_back(Options);
  if (Firmware.StartGivesExitData) {
    EXPECT_NE(ExitData, nullptr);
    EXPECT_NE(ExitDataSize, nullptr);
    static constexpr CHAR16 Text[] = u"exit data";
    VOID *Buffer = nullptr;
    // Exit data comes from the pool, so the caller has to give it back with FreePool or the
    // destructor reports it. This allocation counts in PoolAllocations like the caller's own.
    EXPECT_EQ(AllocatePool(EfiLoaderData, sizeof(Text), &Buffer), EFI_SUCCESS);
    std::memcpy(Buffer, Text, sizeof(Text));
    *ExitData = static_cast<CHAR16 *>(Buffer);
    *ExitDataSize = sizeof(Text);
  } else if (ExitData != nullptr) {
    *ExitData = nullptr;
    if (ExitDataSize != nullptr) *ExitDataSize = 0;
  }
  return Firmware.StartStatus;
}

// Only records the handle; protocols installed on it stay.
EFI_STATUS EFIAPI FakeFirmware::UnloadImage(EFI_HANDLE ImageHandle) {
  Current().Unloaded.push_back(ImageHandle);
  return EFI_SUCCESS;
}
