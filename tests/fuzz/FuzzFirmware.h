// A fake firmware built from a fuzzer's input: the configuration table, the
// tables behind it, the memory map, the firmware's answers to GetMemoryMap
// and AllocatePool, its vendor, revisions and clock, and the volume the
// image was loaded from with the faults of its calls. Memory the map does
// not make readable is mapped PROT_NONE, in the first MiB too, so that any
// read of it stops the run.
//
// The input is a sequence of records, each a tag byte (taken modulo the
// number of kinds) and its fields, little-endian; bytes past the end read as
// 0, so any input decodes:
//   BLOCK      place:1 size:2 count:2 bytes:count   a block of memory, size
//              bytes, the first count from the input, the rest 0
//   ENTRY      guid:1 [guid:16] pointer            a configuration-table entry;
//              the 16 bytes follow for a GUID of the input's own
//   REGION     type:1 attributes:1 pointer pages:1 a memory-map descriptor
//   LINK       block:1 offset:2 width:1 pointer    stores an address in a block
//   CHECKSUM   block:1 start:2 length:2 at:1       sets the byte at start + at
//              that makes the length bytes at start (0: up to the block's
//              end) add up to 0
//   VOLUME     fault:1 amount:2                    a fault of the volume
//   HIGH_BLOCK place:1 size:2 count:2 bytes:count  a block above 4 GiB
//   MACHINE    setting:1 value:4 [more]            how the firmware answers
//   VARIABLE   name:1 [number:2] vendor:1 form:1 ... a UEFI variable (below)
//   TPM        setting:1 value:4 [more]            the EFI_TCG2_PROTOCOL and its TPM
// A pointer is a kind byte and its fields: 0 null; 1 block:1 offset:2
// (signed, from the block's start); 2 a raw 32-bit address; 3 a raw 64-bit
// one. Block numbers are taken modulo the number of blocks; ENTRY, LINK,
// CHECKSUM and VOLUME records take effect in input order once every block is
// placed, and so do the starts of regions.
//
// The place byte of a block: bits 0-1 where (0 ending at a page end, 1 at a
// page start plus 4 times bits 5-7, 2 ending one byte short of a page end, 3
// in the first MiB, which PCs always map), bits 2-4 the type of a region of
// its own pages listed in the map then (0: none). Blocks outside the first
// MiB lie in their own pages with an unlisted page between any two. Blocks
// above 4 GiB lie in memory of their own on x86-64; the i386 build keeps
// their addresses, which no pointer reaches, and no bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "firmware/Uefi.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"
#include "tests/host/FakeTcg2.h"

// The record kinds, by tag modulo FUZZ_RECORD_KINDS.
enum FUZZ_RECORD : UINT8 {
  FUZZ_BLOCK,
  FUZZ_ENTRY,
  FUZZ_REGION,
  FUZZ_LINK,
  FUZZ_CHECKSUM,
  FUZZ_VOLUME,
  FUZZ_HIGH_BLOCK,
  FUZZ_MACHINE,
  FUZZ_VARIABLE,
  FUZZ_TPM,
  FUZZ_RECORD_KINDS
};

enum FUZZ_POINTER : UINT8 { FUZZ_NULL, FUZZ_IN_BLOCK, FUZZ_RAW32, FUZZ_RAW64, FUZZ_POINTER_KINDS };

// Which GUID an entry gets, by its guid byte modulo FUZZ_GUIDS: one the
// applications know (model/ConfigurationGuids.h, in that order), one a byte
// off the ACPI 2.0 GUID, or the input's own.
enum FUZZ_GUID : UINT8 { FUZZ_ACPI10, FUZZ_ACPI20, FUZZ_SMBIOS, FUZZ_SMBIOS3, FUZZ_DEVICE_TREE };

// The faults a VOLUME record sets, by its fault byte modulo FUZZ_FAULTS.
enum FUZZ_FAULT : UINT8 {
  FUZZ_OLD_FOLDERS,     // \acpi and \acpi\1 to \acpi\(amount % 16) are there, each with a file
  FUZZ_FREE_BYTES,      // the volume takes 16 * amount bytes more, then is full
  FUZZ_WRITE_FAILS,     // every Write fails with EFI_DEVICE_ERROR
  FUZZ_READ_ONLY,       // write-protected
  FUZZ_WRITE_LIMIT,     // a Write stores at most amount bytes
  FUZZ_OLD_DSDT,        // a dsdt.aml of amount bytes is there
  FUZZ_GET_INFO_FAILS,  // GetInfo fails with EFI_DEVICE_ERROR
  FUZZ_SET_INFO_FAILS,  // SetInfo fails with EFI_DEVICE_ERROR
  FUZZ_NO_VOLUME,       // the image's device has no file system
  FUZZ_OPEN_VOLUME_FAILS,
  // The call (amount's low byte, from 0) of one operation answers the
  // status FUZZ_FAULT_STATUSES[amount's high byte modulo its size], in the
  // order of FakeVolume::OPERATION.
  FUZZ_FAILS_AT,
  FUZZ_FAILS_AT_LAST = FUZZ_FAILS_AT + FakeVolume::OPERATIONS - 1,
  FUZZ_VOLUME_ELSEWHERE,  // the image's device has none, the firmware's first volume is it
  FUZZ_OLD_FILE,          // \acpi is there, and a file \acpi\(1 + amount % 16)
  // Open's call (amount's low byte) answers success, or with bit 8 a
  // warning, and hands out no handle.
  FUZZ_NO_HANDLE_AT,
  // The image is loaded from no device (amount even), or gives no loaded
  // image protocol (odd); the firmware's first volume is the volume.
  FUZZ_IMAGE_FROM_NOWHERE,
  FUZZ_FAULTS
};

// What a call made to fail answers: errors, then warnings, which the call
// answers after doing all it would. Never EFI_NOT_FOUND: where a folder is
// looked for, that answer says it is not there, and it would be a lie the
// application has no way to see through.
inline constexpr EFI_STATUS FUZZ_FAULT_STATUSES[] = {EFI_DEVICE_ERROR,
                                                     EFI_VOLUME_FULL,
                                                     EFI_WRITE_PROTECTED,
                                                     EfiErrorCode(15) /* access denied */,
                                                     EfiErrorCode(10) /* volume corrupted */,
                                                     EfiErrorCode(13) /* media changed */,
                                                     EFI_OUT_OF_RESOURCES,
                                                     1 /* unknown glyph */,
                                                     2 /* delete failure */,
                                                     3 /* write failure */,
                                                     4 /* buffer too small */,
                                                     6 /* file system */};

// The settings a MACHINE record makes, by its setting byte modulo
// FUZZ_SETTINGS. Bytes past the input's end make a record of setting 0 and
// value 0, which changes nothing.
enum FUZZ_SETTING : UINT8 {
  FUZZ_FIRMWARE_REVISION,   // the system table's FirmwareRevision
  FUZZ_UEFI_REVISION,       // its header's Revision
  FUZZ_DESCRIPTOR_SIZE,     // (value + 48) % 4097 bytes a descriptor
  FUZZ_MAP_FAILS,           // GetMemoryMap answers FUZZ_MAP_STATUSES[value's low byte]
                            // once it has answered (value >> 8) % 4 calls
  FUZZ_MAP_CLAIMS_SUCCESS,  // GetMemoryMap answers EFI_SUCCESS and writes nothing
  FUZZ_MAP_GROWS,           // each call adds value % 32 regions; beyond 8 it keeps asking for more
  FUZZ_POOL_FAILS,          // the allocation of number value's low byte fails; with bit 8,
                            // every one from then on
  FUZZ_VENDOR,              // value's low byte CHAR16 from the input follow (0xFF: no vendor)
  FUZZ_CLOCK,               // an EFI_TIME of 16 bytes from the input follows; GetTime answers
                            // FUZZ_CLOCK_STATUSES[value's low byte]; with bit 8 there
                            // are no runtime services at all
  // GetVariable of the name FUZZ_VARIABLE_NAMES[value's low byte] (a
  // Boot#### of number value >> 16) answers
  // FUZZ_VARIABLE_STATUSES[value's second byte], whatever its GUID.
  FUZZ_VARIABLE_FAILS,
  // GetNextVariableName answers FUZZ_VARIABLE_STATUSES[value's second byte]
  // once it has given value's low byte names.
  FUZZ_NAMES_FAIL,
  FUZZ_NAMES_IN_A_CIRCLE,   // after the last name it gives the first again
  // value % 3: no GetVariable, no GetNextVariableName, or neither.
  FUZZ_NO_VARIABLE_SERVICE,
  FUZZ_VARIABLE_SIZE_LIE,   // GetVariable claims 1 + value % 64 bytes more than its room
  // A DevicePathToText protocol, whose rendering fails with value bit 0,
  // or which has no path rendering at all with bit 1.
  FUZZ_PATH_TO_TEXT,
  FUZZ_SETTINGS
};

// A VARIABLE record's name byte, modulo FUZZ_VARIABLE_NAME_KINDS: one of
// FUZZ_VARIABLE_NAMES, or Boot#### (a number:2 follows); the vendor byte
// modulo 3: the name's own GUID (the image security database's for db,
// dbx, dbt and dbr, the global variables' for the rest), the other of the
// two, or a GUID of neither. The form byte modulo 3: raw bytes (size:2
// bytes:size), signature lists (count:1, each type:1 signatures:1 size:1
// header:1 and their bytes), or a load option (attributes:1 description:1
// and as many CHAR16, nodes:1 each type:1 subtype:1 length:1 and length - 4
// bytes, then an end node unless bit 7 of nodes, optional:1 and as many
// bytes).
inline constexpr const char16_t *FUZZ_VARIABLE_NAMES[] = {
    u"SecureBoot", u"SetupMode", u"AuditMode",   u"DeployedMode", u"PK",
    u"KEK",        u"db",        u"dbx",         u"dbt",          u"dbr",
    u"BootOrder",  u"BootCurrent", u"BootNext",  u"Timeout",      u"Boot000a",
    u"Boot000",    u"Boot00001", u"Driver0001",  u"BootOptionSupport"};
constexpr size_t FUZZ_VARIABLE_NAME_COUNT =
    sizeof(FUZZ_VARIABLE_NAMES) / sizeof(FUZZ_VARIABLE_NAMES[0]);
// Boot#### and a name longer than GetNextVariableName's callers take.
constexpr size_t FUZZ_BOOT_OPTION = FUZZ_VARIABLE_NAME_COUNT;
constexpr size_t FUZZ_LONG_NAME = FUZZ_VARIABLE_NAME_COUNT + 1;
constexpr size_t FUZZ_VARIABLE_NAME_KINDS = FUZZ_VARIABLE_NAME_COUNT + 2;
constexpr size_t FUZZ_LONG_NAME_LENGTH = 600;

// What a variable's read or a walk through the names answers where it fails.
inline constexpr EFI_STATUS FUZZ_VARIABLE_STATUSES[] = {
    EFI_DEVICE_ERROR, EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES,
    EfiErrorCode(26) /* security violation */, EFI_INVALID_PARAMETER};

// The settings a TPM record makes, by its setting byte modulo
// FUZZ_TPM_SETTINGS. Any TPM record installs the protocol.
enum FUZZ_TPM_SETTING : UINT8 {
  FUZZ_TPM_NULL_INTERFACE,  // LocateProtocol answers success and no interface
  // GetEventLog's location and last entry: two pointers follow; value bit 0
  // says the log was truncated.
  FUZZ_TPM_LOG,
  // A log built in a block of its own: value's low byte % 8 events, each
  // pcr:1 type:1 fill:1 size:1; the last entry the start of the event
  // (value >> 8) % (events + 2) from the end (0: the last one's).
  FUZZ_TPM_BUILT_LOG,
  FUZZ_TPM_LOG_FAILS,       // GetEventLog answers FUZZ_TPM_STATUSES[value]
  FUZZ_TPM_BANKS_FAIL,      // GetActivePcrBanks answers FUZZ_TPM_STATUSES[value]
  FUZZ_TPM_ACTIVE_BANKS,    // GetActivePcrBanks names value's low byte
  // A bank of the TPM (the first replaces those it had): the algorithm
  // FUZZ_TPM_ALGORITHMS[value's low byte], digests of value's second byte
  // (0: the algorithm's size), and the PCRs of value >> 16 and one more byte.
  FUZZ_TPM_BANK,
  FUZZ_TPM_PCRS_PER_ANSWER,  // value % 25
  // A property the TPM answers GetCapability with (the first replaces
  // those it had): FUZZ_TPM_PROPERTIES[value's low byte] and a value:4.
  FUZZ_TPM_PROPERTY,
  // SubmitCommand's call of value's low byte answers
  // FUZZ_TPM_STATUSES[value's second byte].
  FUZZ_TPM_FAILS_AT,
  // The answer to call value's low byte: the byte at value's second byte
  // set to its third; with bit 24, the answer cut to that many bytes.
  FUZZ_TPM_REWRITE,
  FUZZ_TPM_SETTINGS
};

inline constexpr EFI_STATUS FUZZ_TPM_STATUSES[] = {EFI_DEVICE_ERROR, EFI_UNSUPPORTED,
                                                   EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL};
// The TCG algorithm identifiers of the banks: SHA-1, SHA-256, SHA-384,
// SHA-512, SM3-256, and one no bank is of.
struct FUZZ_TPM_ALGORITHM {
  UINT16 Id;
  UINT16 Size;
};
inline constexpr FUZZ_TPM_ALGORITHM FUZZ_TPM_ALGORITHMS[] = {
    {0x0004, 20}, {0x000B, 32}, {0x000C, 48}, {0x000D, 64}, {0x0012, 32}, {0x0013, 32}};
// TPM_PT_MANUFACTURER, TPM_PT_VENDOR_STRING_1, TPM_PT_FIRMWARE_VERSION_1
// and _2, and one of no use to the capture.
inline constexpr UINT32 FUZZ_TPM_PROPERTIES[] = {0x105, 0x106, 0x10B, 0x10C, 0x12F};

inline constexpr EFI_STATUS FUZZ_MAP_STATUSES[] = {EFI_UNSUPPORTED, EFI_DEVICE_ERROR,
                                                   EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL};
inline constexpr EFI_STATUS FUZZ_CLOCK_STATUSES[] = {EFI_SUCCESS, EFI_DEVICE_ERROR,
                                                     EFI_UNSUPPORTED};

// The types a block's own region can have, by bits 2-4 of its place byte;
// 0 lists no region.
inline constexpr UINT32 FUZZ_BLOCK_REGION_TYPES[] = {0,
                                                     EfiACPIReclaimMemory,
                                                     EfiACPIMemoryNVS,
                                                     EfiBootServicesData,
                                                     EfiReservedMemoryType,
                                                     EfiConventionalMemory,
                                                     EfiMemoryMappedIO,
                                                     EfiUnacceptedMemoryType};
static_assert(sizeof(FUZZ_BLOCK_REGION_TYPES) / sizeof(UINT32) == 8);

// A region's attributes, by the bits of its attributes byte: UC, WC, WT,
// WB, WP, RP, XP and RUNTIME.
inline constexpr UINT64 FUZZ_ATTRIBUTES[] = {
    EFI_MEMORY_UC, 0x2, 0x4, EFI_MEMORY_WB, 0x1000, EFI_MEMORY_RP, 0x4000, 0x8000000000000000ULL};
static_assert(sizeof(FUZZ_ATTRIBUTES) / sizeof(UINT64) == 8);

// A pages byte of this value gives a region whose end wraps around, which
// holds nothing.
constexpr UINT8 FUZZ_WRAPPING_PAGES = 0xFF;

// Where the blocks go: the first MiB from page 1 on (page 0 cannot be mapped
// on Linux), then the arena right behind it, then one page never mapped;
// blocks above 4 GiB in an arena of their own, with a page never mapped
// behind it. The address sanitizer keeps 2 GiB to 16 TiB for itself; at
// 32 TiB the high arena's addresses cut to 32 bits name the low arena, so
// that a read through an address cut short shows as the wrong bytes.
constexpr UINT64 FUZZ_LOW_START = 0x1000;
constexpr UINT64 FUZZ_LOW_BLOCKS = 0xE0000;  // where PCs keep their RSDP
constexpr UINT64 FUZZ_FIRST_MIB_END = 0x100000;
constexpr UINT64 FUZZ_ARENA_START = 0x100000;
constexpr UINT64 FUZZ_ARENA_END = FUZZ_ARENA_START + 0x800000;
constexpr UINT64 FUZZ_HIGH_START = 0x200000000000ULL + FUZZ_ARENA_START;
constexpr UINT64 FUZZ_HIGH_END = FUZZ_HIGH_START + 0x800000;
// Whether this build can map memory above 4 GiB.
constexpr bool FUZZ_HIGH_MAPPED = sizeof(UINTN) == 8;

struct FUZZ_BLOCK_PLACE {
  UINT64 Address;
  size_t Size;
};

// What the firmware answered the application, in the order asked.
struct FUZZ_SERVICE_CALL {
  enum {
    MEMORY_MAP,
    ALLOCATE_POOL,
    GET_VARIABLE,
    NEXT_VARIABLE_NAME,
    LOCATE_PROTOCOL,
    TCG2,  // any call of the protocol
    PATH_TO_TEXT,
    OPEN_VOLUME
  } Kind;
  EFI_STATUS Status;
  // GetMemoryMap's: whether a buffer was given, the descriptor size it
  // answered, and the regions it wrote there when it succeeded, and their
  // version; GetVariable's: whether a buffer was given.
  bool WithBuffer;
  UINTN DescriptorSize;
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions;
  UINT32 DescriptorVersion = 0;
  // GetVariable's and LocateProtocol's: the name and GUID asked for;
  // GetNextVariableName's: the name and GUID it gave.
  std::u16string Name = {};
  EFI_GUID Guid = {};
};

// What the EFI_TCG2_PROTOCOL holds beyond the fake's own state: a log
// built of whole events, and the answer to rewrite.
struct FUZZ_TPM_WORLD {
  bool Installed = false;
  bool NullInterface = false;
  // The ends of the events of a built log, from its start; empty when the
  // log is the input's own bytes.
  std::vector<UINT64> EventEnds;
  std::vector<UINT8> Built;  // its bytes as built, before links and checksums
  size_t RewriteCall = ~(size_t)0;
  size_t RewriteAt = 0;
  UINT8 RewriteByte = 0;
  bool RewriteCuts = false;
};

class FuzzFirmware {
 public:
  FuzzFirmware(const UINT8 *Data, size_t Size);
  ~FuzzFirmware();

  FakeFirmware Firmware;
  FakeVolume Volume;
  FakeTcg2 Tcg2;
  FUZZ_TPM_WORLD Tpm;
  // Whether a DevicePathToText protocol is there, whether it fails, and
  // whether it lacks ConvertDevicePathToText.
  bool PathToText = false;
  bool PathToTextFails = false;
  bool PathToTextMissing = false;
  // Every block placed, in input order.
  std::vector<FUZZ_BLOCK_PLACE> Blocks;
  // The configuration table, as published.
  std::vector<EFI_CONFIGURATION_TABLE> Entries;
  // The vendor text the system table points to, with its zero, unless it
  // points to none.
  std::u16string Vendor;
  bool HasVendor = false;
  // Whether the image's device has a file system, or LocateProtocol finds
  // one for it; where the image says it was loaded from.
  bool VolumeOnDevice = true;
  bool VolumeLocated = false;
  bool ImageFromDevice = true;
  bool ImageProtocol = true;
  // Whether the applications find the volume.
  bool VolumeFound() const {
    return (ImageProtocol && ImageFromDevice && VolumeOnDevice) || VolumeLocated;
  }
  // The volume as it was before the run.
  std::map<std::u16string, std::vector<UINT8>> OldFiles;
  std::set<std::u16string> OldFolders;
  std::vector<FUZZ_SERVICE_CALL> ServiceCalls;

  // Whether GetMemoryMap answers EFI_UNSUPPORTED from its first call: the
  // firmware gives no map, and the first MiB and the blocks' pages are
  // mapped, whatever the regions say.
  bool GivesNoMap() const;

  // Runs Application, the entry of one of them; false when the run read
  // page 0 (which Linux cannot map) at an address a block holds, or, with no
  // map, memory outside the arenas, and was abandoned: nothing of it is
  // checked then.
  bool Run(const std::function<void()> &Application);

  // With FUZZ_CONSOLE set, shows what the run printed and did with the
  // volume, to look into a finding; the blocks, regions and entries are
  // shown as they are built.
  void Ran() const;

  // Whether the Length bytes at Address lie in memory mapped readable.
  bool Mapped(UINT64 Address, UINT64 Length) const;
  // By page of the first MiB and the arena, and of the arena above 4 GiB,
  // whether it is mapped.
  std::vector<bool> OpenPages;
  std::vector<bool> OpenHighPages;

  // Fails the run with Message, and Detail behind it, when Condition is
  // false, unless FUZZ_KNOWN lists Message (one a line): run_fuzz.py lists
  // what it has found already, so that a fault found once leaves the
  // fuzzer's time to others.
  static void Require(bool Condition, const std::string &Message, const std::string &Detail = "");
};

// FuzzFirmware.cpp defines every target's LLVMFuzzerInitialize: it makes each
// GoogleTest failure of the fakes stop the fuzzer at once, and maps the
// memory the blocks live in.

// The console's text as ASCII, other characters as '?'.
std::string ConsoleText(const FakeFirmware &Firmware);
