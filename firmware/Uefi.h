// Core UEFI declarations: base types, status codes, GUIDs and the system and
// boot-service tables, as the UEFI standard lays them out for IA32, X64 and
// AArch64. Each protocol has its own header beside this one.
#pragma once

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using INT32 = int;
// UEFI aligns 64-bit fields to 8 bytes on IA32; the Linux i386 ABI would give
// them 4 inside structures, which moves every field behind them. clang keeps
// the alignment in structures only when a typedef gives it, not a using.
typedef unsigned long long UINT64 __attribute__((aligned(8)));
// Pointer-sized: 32 bits on IA32, 64 on X64 and AArch64 (where the firmware's
// LLP64 long stays 32 bits wide).
using UINTN = __UINTPTR_TYPE__;
using INTN = __INTPTR_TYPE__;
using BOOLEAN = UINT8;
using CHAR16 = char16_t;
using VOID = void;

static_assert(sizeof(UINTN) == sizeof(void *), "UINTN is pointer-sized");
static_assert(sizeof(UINTN) == 4 || sizeof(UINTN) == 8);
static_assert(sizeof(UINT64) == 8 && alignof(UINT64) == 8);

#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)

// A layout figure as it is with 4-byte and with 8-byte pointers, for the
// checks below and in the protocol headers.
constexpr UINTN ByWidth(UINTN With32BitPointers, UINTN With64BitPointers) {
  return sizeof(UINTN) == 8 ? With64BitPointers : With32BitPointers;
}

// X64 firmware calls with the Microsoft x64 convention. The windows target
// uses it anyway, the Linux x86-64 host build must be told; IA32 and AArch64
// firmware use their platform's C convention, every compiler's default there.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

using EFI_STATUS = UINTN;
using EFI_HANDLE = VOID *;

constexpr EFI_STATUS EFI_ERROR_BIT = (EFI_STATUS)1 << (sizeof(EFI_STATUS) * 8 - 1);
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }
constexpr EFI_STATUS EfiErrorCode(UINTN Code) { return EFI_ERROR_BIT | Code; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);
static_assert(OFFSET_OF(EFI_GUID, Data4) == 8);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == ByWidth(20, 24));
static_assert(OFFSET_OF(EFI_CONFIGURATION_TABLE, VendorTable) == 16);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_DEVICE_PATH_PROTOCOL;

using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

// The memory types of the memory map, and of pool allocations.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
};
static_assert(EfiUnusableMemory == 8 && EfiMemoryMappedIO == 11 && EfiPersistentMemory == 14 &&
              EfiUnacceptedMemoryType == 15);

// Bits of a region's Attribute: how it may be mapped (uncached, write-
// combining, write-through, write-back, uncached exported), how it is
// protected (write-, read-, execute-protected, read-only), what it is
// (non-volatile, more reliable, specific-purpose, able to hold encrypted
// data, hot-pluggable), and whether the runtime services need it mapped.
constexpr UINT64 EFI_MEMORY_UC = 0x1;
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_UCE = 0x10;
constexpr UINT64 EFI_MEMORY_WP = 0x1000;
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_NV = 0x8000;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_SP = 0x40000;
constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x80000;
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;

constexpr UINT64 EFI_PAGE_SIZE = 4096;

// One region of the memory map. The firmware's descriptors may be larger
// than this (their DescriptorSize says by how much): step through them by
// that size, never by sizeof.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(OFFSET_OF(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(OFFSET_OF(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(OFFSET_OF(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  VOID *AllocatePages;
  VOID *FreePages;
  EFI_STATUS(EFIAPI *GetMemoryMap)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                   UINTN *MapKey, UINTN *DescriptorSize,
                                   UINT32 *DescriptorVersion);
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  VOID *CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  VOID *SignalEvent;
  VOID *CloseEvent;
  VOID *CheckEvent;
  VOID *InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  VOID *UninstallProtocolInterface;
  VOID *HandleProtocol;
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  VOID *LocateHandle;
  VOID *LocateDevicePath;
  VOID *InstallConfigurationTable;
  EFI_STATUS(EFIAPI *LoadImage)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  VOID *Exit;
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  VOID *Stall;
  VOID *SetWatchdogTimer;
  VOID *ConnectController;
  VOID *DisconnectController;
  EFI_STATUS(EFIAPI *OpenProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                             EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                             UINT32 Attributes);
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  VOID *LocateHandleBuffer;
  EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *Protocol, VOID *Registration,
                                     VOID **Interface);
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  VOID *CalculateCrc32;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *CreateEventEx;
};
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, GetMemoryMap) == ByWidth(40, 56));
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == ByWidth(44, 64));
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, FreePool) == ByWidth(48, 72));
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, HandleProtocol) == ByWidth(88, 152));
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LoadImage) == ByWidth(112, 200));
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, StartImage) == ByWidth(116, 208));
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, UnloadImage) == ByWidth(124, 224));
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, OpenProtocol) == ByWidth(152, 280));
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == ByWidth(172, 320));
static_assert(sizeof(EFI_BOOT_SERVICES) == ByWidth(200, 376));

// A moment as the firmware's clock gives it, in its own time zone.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  UINT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(OFFSET_OF(EFI_TIME, Second) == 6 && OFFSET_OF(EFI_TIME, Nanosecond) == 8);
static_assert(OFFSET_OF(EFI_TIME, TimeZone) == 12 && sizeof(EFI_TIME) == 16);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_STATUS(EFIAPI *GetTime)(EFI_TIME *Time, VOID *Capabilities);
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  EFI_STATUS(EFIAPI *GetVariable)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  EFI_STATUS(EFIAPI *GetNextVariableName)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                          EFI_GUID *VendorGuid);
  VOID *SetVariable;
  VOID *GetNextHighMonotonicCount;
  VOID *ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
};
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetTime) == 24);
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetVariable) == ByWidth(48, 72));
static_assert(OFFSET_OF(EFI_RUNTIME_SERVICES, GetNextVariableName) == ByWidth(52, 80));
static_assert(sizeof(EFI_RUNTIME_SERVICES) == ByWidth(80, 136));

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, FirmwareRevision) == ByWidth(28, 32));
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConOut) == ByWidth(44, 64));
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == ByWidth(56, 88));
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == ByWidth(60, 96));
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, NumberOfTableEntries) == ByWidth(0x40, 0x68));
static_assert(OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == ByWidth(0x44, 0x70));
static_assert(sizeof(EFI_SYSTEM_TABLE) == ByWidth(72, 120));
