// A fake UEFI firmware for the host tests: a system table whose console keeps
// every CHAR16 written, a configuration table the test fills, and boot
// services whose protocol lookups answer from tables the test sets up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/LoadedImage.h"
#include "firmware/SimpleTextOut.h"
#include "firmware/Uefi.h"
#include "tests/host/ExactBlock.h"

class FakeFirmware {
 public:
  FakeFirmware();  // installs itself as gST and gBS, ImageHandle as gImageHandle
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  static FakeFirmware &Current();

  // Replaces the configuration table by one of exactly these entries.
  void SetConfigurationTable(const std::vector<EFI_CONFIGURATION_TABLE> &Entries);
  EFI_CONFIGURATION_TABLE *ConfigurationEntry(size_t Index);

  // Everything written to the console, and each OutputString call apart.
  std::u16string Output() const;
  const std::vector<std::u16string> &OutputCalls() const { return Calls; }
  void ClearOutput() { Calls.clear(); }

  // OpenProtocol on Handle for Protocol answers with Interface.
  void InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Interface);
  // Installs the loaded-image protocol on ImageHandle, naming Device as the
  // device the image was loaded from.
  void LoadImageFrom(EFI_HANDLE Device);
  // LocateProtocol for Protocol answers with Interface and Status.
  void SetLocateResult(const EFI_GUID &Protocol, EFI_STATUS Status, VOID *Interface);
  size_t LocateCalls() const { return LocateCount; }

  // The memory map GetMemoryMap hands out. Unless a test sets its own, it
  // holds one region of ACPI memory for the pages of each ExactBlock alive
  // at the call, and nothing else.
  void SetMemoryMap(const std::vector<EFI_MEMORY_DESCRIPTOR> &Regions);
  // Regions listed after those, either way.
  std::vector<EFI_MEMORY_DESCRIPTOR> ExtraRegions;
  // How many regions the next pool allocation adds to the map, as firmware
  // that splits free regions to serve it does, and how many each one adds.
  size_t RegionsAddedByNextAllocation = 0;
  size_t RegionsAddedByEachAllocation = 0;
  // The size of each descriptor GetMemoryMap hands out; firmware may make
  // them larger than the structure, and often does.
  UINTN DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
  // Makes GetMemoryMap fail with Status (EFI_SUCCESS: answer again) once
  // it has answered MemoryMapGoodCalls calls.
  EFI_STATUS MemoryMapStatus = EFI_SUCCESS;
  size_t MemoryMapGoodCalls = 0;
  // Makes GetMemoryMap answer EFI_SUCCESS and write nothing, whatever it is
  // given.
  bool MemoryMapClaimsSuccess = false;
  size_t MemoryMapCalls = 0;
  // How many regions of device memory, far above anything else, each call
  // adds to ExtraRegions before it answers: a map that grows between calls.
  size_t MemoryMapGrowth = 0;

  // Pool allocations: how many are still taken, and whether the next ones
  // fail (after AllocationsLeft more succeed), or only the one of number
  // FailingAllocation (counted from 0).
  size_t PoolInUse() const { return Pool.size(); }
  size_t PoolAllocations = 0;
  size_t AllocationsLeft = ~(size_t)0;
  size_t FailingAllocation = ~(size_t)0;

  // LoadImage: each call's device path, as bytes up to and with its end
  // node, and what it answers; a failed load still hands out LoadedHandle
  // when LoadHandsOutImage says so, as Secure Boot's refusal does.
  struct LoadCall {
    BOOLEAN BootPolicy;
    EFI_HANDLE Parent;
    std::vector<UINT8> Path;
  };
  std::vector<LoadCall> LoadCalls;
  EFI_STATUS LoadStatus = EFI_SUCCESS;
  bool LoadHandsOutImage = false;
  int LoadedTarget = 0;
  EFI_HANDLE LoadedHandle = &LoadedTarget;
  // StartImage: the images started, the load options each had then (its
  // loaded-image protocol's LoadOptionsSize bytes; none without the
  // protocol), what they end with, and whether they hand back exit data (in
  // pool memory, for the caller to free).
  std::vector<EFI_HANDLE> Started;
  std::vector<std::vector<UINT8>> StartedOptions;
  EFI_STATUS StartStatus = EFI_SUCCESS;
  bool StartGivesExitData = false;
  std::vector<EFI_HANDLE> Unloaded;

  // The variables GetVariable and GetNextVariableName answer from, in the
  // order GetNextVariableName lists them. A name in VariableStatus makes
  // GetVariable fail with that status for it, whatever its GUID.
  struct Variable {
    std::u16string Name;
    EFI_GUID Guid;
    UINT32 Attributes;
    std::vector<UINT8> Data;
  };
  std::vector<Variable> Variables;
  // Adds the variable, or replaces the one of that name and GUID; with the
  // attributes non-volatile, boot-service and runtime access unless given.
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const std::vector<UINT8> &Data,
                   UINT32 Attributes = 0x7);
  std::map<std::u16string, EFI_STATUS> VariableStatus;
  // When not 0, GetVariable, having written a variable, claims to have
  // written this many bytes more than the room it was given: a firmware
  // that lies about the size.
  UINTN VariableSizeLie = 0;
  // GetNextVariableName fails with NextNameStatus once it has given
  // NamesBeforeFailure names.
  size_t NamesBeforeFailure = ~(size_t)0;
  EFI_STATUS NextNameStatus = EFI_SUCCESS;
  // After the last name GetNextVariableName gives the first again, as
  // firmware that goes round in circles does.
  bool NamesInACircle = false;
  size_t VariableCalls = 0;

  // What the runtime services' GetTime answers.
  EFI_TIME Time{};
  EFI_STATUS TimeStatus = EFI_SUCCESS;
  size_t TimeCalls = 0;

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
  EFI_HANDLE ImageHandle = &LoadedImage;

 private:
  struct LocateResult {
    EFI_STATUS Status;
    VOID *Interface;
  };
  static std::string Key(const EFI_GUID &Guid);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                 EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                 UINT32 Attributes);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                   VOID **Interface);
  static EFI_STATUS EFIAPI GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                        UINTN *MapKey, UINTN *DescriptorSize,
                                        UINT32 *DescriptorVersion);
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, VOID *Capabilities);
  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                       UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  static EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName,
                                               EFI_GUID *VendorGuid);
  static EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                     EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                     UINTN SourceSize, EFI_HANDLE *ImageHandle);
  static EFI_STATUS EFIAPI StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                      CHAR16 **ExitData);
  static EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE ImageHandle);

  std::unique_ptr<ExactBlock> ConfigurationBlock;
  std::vector<std::u16string> Calls;
  std::map<std::pair<EFI_HANDLE, std::string>, VOID *> Protocols;
  std::map<std::string, LocateResult> LocateResults;
  size_t LocateCount = 0;
  bool OwnMemoryMap = false;
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions;
  std::map<VOID *, std::unique_ptr<ExactBlock>> Pool;
};

// A region of the memory map from Start to End, both rounded out to pages,
// mapped write-back unless Attribute says otherwise.
EFI_MEMORY_DESCRIPTOR Region(UINT32 Type, UINT64 Start, UINT64 End,
                             UINT64 Attribute = EFI_MEMORY_WB);
// The pages Block lies in, as one region.
EFI_MEMORY_DESCRIPTOR RegionOf(const ExactBlock &Block, UINT32 Type = EfiACPIReclaimMemory);

// The console's text as a string the test can compare; CHAR16 values above
// 0x7F stay as they are.
std::u16string Widen(const std::string &Text);
