// A fake firmware built from a fuzzer's input: the configuration table, the
// ACPI tables and root pointers, the memory map and the volume the image was
// loaded from. Memory the map does not make readable is mapped PROT_NONE, so
// that any read of it stops the run.
//
// The input is a sequence of records, each a tag byte (taken modulo the
// number of kinds) and its fields, little-endian; bytes past the end read as
// 0, so any input decodes:
//   BLOCK     place:1 size:2 count:2 bytes:count   a block of memory, size bytes,
//             the first count from the input, the rest 0
//   ENTRY     guid:1 pointer                       a configuration-table entry
//   REGION    type:1 attributes:1 pointer pages:1  a memory-map descriptor
//   LINK      block:1 offset:2 width:1 pointer     stores an address in a block
//   CHECKSUM  block:1 start:2 length:2 at:1        sets the byte at start + at
//             that makes the length bytes at start (0: up to the block's
//             end) add up to 0
//   VOLUME    fault:1 amount:2                     a fault of the volume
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
// MiB lie in their own pages with an unlisted page between any two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/Uefi.h"
#include "tests/host/FakeFileSystem.h"
#include "tests/host/FakeFirmware.h"

// The record kinds, by tag modulo FUZZ_RECORD_KINDS.
enum FUZZ_RECORD : UINT8 {
  FUZZ_BLOCK,
  FUZZ_ENTRY,
  FUZZ_REGION,
  FUZZ_LINK,
  FUZZ_CHECKSUM,
  FUZZ_VOLUME,
  FUZZ_RECORD_KINDS
};

enum FUZZ_POINTER : UINT8 { FUZZ_NULL, FUZZ_IN_BLOCK, FUZZ_RAW32, FUZZ_RAW64, FUZZ_POINTER_KINDS };

// Which GUID an entry gets, by its guid byte modulo FUZZ_GUIDS.
enum FUZZ_GUID : UINT8 { FUZZ_ACPI10, FUZZ_ACPI20, FUZZ_SMBIOS, FUZZ_NEAR_ACPI20, FUZZ_GUIDS };

// The faults a VOLUME record sets, by its fault byte modulo FUZZ_FAULTS.
enum FUZZ_FAULT : UINT8 {
  FUZZ_FREE_BYTES,      // the volume takes 16 * amount bytes more, then is full
  FUZZ_WRITE_FAILS,     // every Write fails with EFI_DEVICE_ERROR
  FUZZ_READ_ONLY,       // write-protected
  FUZZ_WRITE_LIMIT,     // a Write stores at most amount bytes
  FUZZ_OLD_FOLDERS,     // \acpi and \acpi\1 to \acpi\(amount % 16) are there
  FUZZ_OLD_DSDT,        // a dsdt.aml of amount bytes is there
  FUZZ_GET_INFO_FAILS,  // GetInfo fails with EFI_DEVICE_ERROR
  FUZZ_SET_INFO_FAILS,  // SetInfo fails with EFI_DEVICE_ERROR
  FUZZ_NO_VOLUME,       // the image's device has no file system
  FUZZ_OPEN_VOLUME_FAILS,
  FUZZ_FAULTS
};

// The types a block's own region can have, by bits 2-4 of its place byte;
// 0 lists no region.
inline constexpr UINT32 FUZZ_BLOCK_REGION_TYPES[] = {
    0, EfiACPIReclaimMemory, EfiACPIMemoryNVS, EfiBootServicesData,
    EfiReservedMemoryType, EfiConventionalMemory, EfiMemoryMappedIO, EfiUnacceptedMemoryType};
static_assert(sizeof(FUZZ_BLOCK_REGION_TYPES) / sizeof(UINT32) == 8);

// A region's attributes, by the bits of its attributes byte: UC, WC, WT,
// WB, WP, RP, XP and RUNTIME.
inline constexpr UINT64 FUZZ_ATTRIBUTES[] = {EFI_MEMORY_UC, 0x2,           0x4,    EFI_MEMORY_WB,
                                             0x1000,        EFI_MEMORY_RP, 0x4000, 0x8000000000000000ULL};
static_assert(sizeof(FUZZ_ATTRIBUTES) / sizeof(UINT64) == 8);

// A pages byte of this value gives a region whose end wraps around, which
// holds nothing.
constexpr UINT8 FUZZ_WRAPPING_PAGES = 0xFF;

// Where the blocks go: the first MiB from page 1 on (page 0 cannot be mapped
// on Linux), then the arena right behind it, then one page never mapped.
constexpr UINT64 FUZZ_LOW_START = 0x1000;
constexpr UINT64 FUZZ_LOW_BLOCKS = 0xE0000;  // where PCs keep their RSDP
constexpr UINT64 FUZZ_ARENA_START = 0x100000;
constexpr UINT64 FUZZ_ARENA_END = FUZZ_ARENA_START + 0x800000;

struct FUZZ_BLOCK_PLACE {
  UINT64 Address;
  size_t Size;
};

class FuzzFirmware {
 public:
  FuzzFirmware(const UINT8 *Data, size_t Size);
  ~FuzzFirmware();

  FakeFirmware Firmware;
  FakeVolume Volume;
  // Every block placed, in input order.
  std::vector<FUZZ_BLOCK_PLACE> Blocks;

  // Runs Application, the entry of one of them; false when the run read
  // page 0 (which Linux cannot map) at an address a block holds, and was
  // abandoned: nothing of it is checked then.
  bool Run(const std::function<void()> &Application);

  // With FUZZ_CONSOLE set, shows what the run printed and did with the
  // volume, to look into a finding; the blocks, regions and entries are
  // shown as they are built.
  void Ran() const;

  // Whether the Length bytes at Address lie in memory mapped readable.
  bool Mapped(UINT64 Address, UINT64 Length) const;
  // By page of the arena, whether it is mapped.
  std::vector<bool> OpenPages;
  // The dsdt.aml the volume held before the run.
  std::vector<UINT8> OldDsdt;
  bool HadOldDsdt = false;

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
