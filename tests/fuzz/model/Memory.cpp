#include "tests/fuzz/model/Memory.h"

#include <cstring>

namespace {

constexpr UINT64 PAGE = EFI_PAGE_SIZE;
constexpr UINT64 FIRST_MIB = 0x100000;
constexpr UINTN DESCRIPTOR_BYTES = 40;
// What Read hands out of bytes the world does not back, at most: enough for
// any header the model reads.
constexpr UINT64 UNBACKED_LIMIT = 0x100;

// The types of memory known to be there: RAM and firmware data, reserved
// and persistent memory; not device memory, unusable memory, PAL code,
// memory not yet accepted, nor any type UEFI does not define.
bool ReadableType(UINT32 Type) {
  return Type <= EfiACPIMemoryNVS ? Type != EfiUnusableMemory : Type == EfiPersistentMemory;
}

// The region's bytes as [Start, End); End 0 when it holds none: no pages,
// or pages that run past the end of the address space.
struct SPAN {
  UINT64 Start;
  UINT64 End;
};

SPAN SpanOf(const EFI_MEMORY_DESCRIPTOR &Region) {
  UINT64 Bytes, End;
  if (Region.NumberOfPages == 0 || __builtin_mul_overflow(Region.NumberOfPages, PAGE, &Bytes) ||
      __builtin_add_overflow(Region.PhysicalStart, Bytes, &End) || End == 0) {
    return {Region.PhysicalStart, 0};
  }
  return {Region.PhysicalStart, End};
}

}  // namespace

MAP_OUTCOME TakeMemoryMap(const std::vector<FUZZ_SERVICE_CALL> &Calls) {
  MAP_OUTCOME Outcome;
  bool Decided = false;
  Outcome.Status = EFI_BUFFER_TOO_SMALL;
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    const FUZZ_SERVICE_CALL &Call = Calls[Index];
    if (Call.Kind == FUZZ_SERVICE_CALL::ALLOCATE_POOL) {
      if (!EFI_ERROR(Call.Status)) continue;
      if (Decided) {
        Outcome.OtherAllocationFailed = true;
        if (Outcome.FirstOtherFailure == 0) Outcome.FirstOtherFailure = Index;
      } else {
        Outcome.MapAllocationFailed = true;
        Outcome.Status = EFI_OUT_OF_RESOURCES;
        Decided = true;
      }
      continue;
    }
    if (Decided || Call.Kind != FUZZ_SERVICE_CALL::MEMORY_MAP) continue;
    if (Index == 0 && Call.Status == EFI_UNSUPPORTED) {
      Outcome.State = MAP_NONE;
      Outcome.Status = EFI_SUCCESS;
      Decided = true;
    } else if (!EFI_ERROR(Call.Status)) {
      // Descriptors smaller than the structure, or of a size that would
      // leave them misaligned, cannot be read as descriptors.
      bool Map = Call.WithBuffer && Call.DescriptorSize >= DESCRIPTOR_BYTES &&
                 Call.DescriptorSize % 8 == 0;
      Outcome.State = Map ? MAP_KEPT : MAP_UNREADABLE;
      Outcome.Status = Map ? EFI_SUCCESS : EFI_DEVICE_ERROR;
      if (Map) {
        Outcome.Regions = Call.Regions;
        Outcome.DescriptorSize = Call.DescriptorSize;
        Outcome.DescriptorVersion = Call.DescriptorVersion;
      }
      Decided = true;
    } else if (Call.Status != EFI_BUFFER_TOO_SMALL) {
      Outcome.Status = Call.Status;
      Decided = true;
    }
  }
  return Outcome;
}

bool MapToKeep(const FuzzFirmware &World, const MAP_OUTCOME &Map) {
  const FakeFirmware &Firmware = World.Firmware;
  UINTN Size = Firmware.DescriptorSize;
  return !EFI_ERROR(Firmware.MemoryMapStatus) && !Firmware.MemoryMapClaimsSuccess &&
         Firmware.MemoryMapGrowth <= 2 && Size >= DESCRIPTOR_BYTES && Size % 8 == 0 &&
         !Map.MapAllocationFailed;
}

bool MEMORY_MODEL::Readable(UINT64 Address, UINT64 Length) const {
  UINT64 Extra = Length == 0 ? 0 : Length - 1;
  if (Address == 0 || Extra > ~(UINT64)0 - Address) return false;
  UINT64 Last = Address + Extra;
  if (sizeof(UINTN) == 4 && Last > 0xFFFFFFFFULL) return false;
  if (State == MAP_NONE) return true;
  if (State == MAP_UNREADABLE) return false;
  for (const EFI_MEMORY_DESCRIPTOR &Region : Regions) {
    SPAN Span = SpanOf(Region);
    if (Span.End == 0 || Span.End <= Address || Span.Start > Last) continue;
    if (!ReadableType(Region.Type) || (Region.Attribute & EFI_MEMORY_RP) != 0) return false;
  }
  if (Last < FIRST_MIB) return true;
  // Regions of one type, in any order, must hold every byte.
  for (const EFI_MEMORY_DESCRIPTOR &Holding : Regions) {
    SPAN Span = SpanOf(Holding);
    if (Span.End == 0 || Span.Start > Address || Span.End <= Address) continue;
    UINT64 Reached = Span.End;
    for (bool Grew = true; Grew && Reached <= Last;) {
      Grew = false;
      for (const EFI_MEMORY_DESCRIPTOR &Next : Regions) {
        SPAN Further = SpanOf(Next);
        if (Next.Type != Holding.Type || Further.End == 0) continue;
        if (Further.Start <= Reached && Further.End > Reached) {
          Reached = Further.End;
          Grew = true;
        }
      }
    }
    if (Reached > Last) return true;
  }
  return false;
}

std::vector<UINT8> MEMORY_MODEL::Read(UINT64 Address, UINT64 Length) const {
  if (Length != 0 && !Backed(Address, Length)) {
    // Only without a map can the rule allow so much; the model stops here.
    Unknowable = true;
    return std::vector<UINT8>(Length < UNBACKED_LIMIT ? Length : UNBACKED_LIMIT, 0);
  }
  std::vector<UINT8> Bytes(Length, 0);
  if (Length != 0) std::memcpy(Bytes.data(), (const VOID *)(UINTN)Address, Length);
  return Bytes;
}

UINT8 MEMORY_MODEL::U8(UINT64 Address) const { return Read(Address, 1)[0]; }

UINT32 MEMORY_MODEL::U32(UINT64 Address) const { return Le32(Read(Address, 4), 0); }

UINT32 Le32(const std::vector<UINT8> &Bytes, size_t Offset) {
  UINT32 Value = 0;
  for (size_t Index = 0; Index < 4; Index++) Value |= (UINT32)Bytes[Offset + Index] << (8 * Index);
  return Value;
}

UINT64 Le64(const std::vector<UINT8> &Bytes, size_t Offset) {
  return Le32(Bytes, Offset) | (UINT64)Le32(Bytes, Offset + 4) << 32;
}
