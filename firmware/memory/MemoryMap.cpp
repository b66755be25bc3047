#include "firmware/memory/MemoryMap.h"

#include "firmware/Architecture.h"
#include "firmware/Globals.h"
#include "firmware/memory/Memory.h"

namespace {

// The types of memory known to be there to read. Device memory, unusable
// memory and memory not yet accepted (a confidential-computing guest dies
// touching it) are left out, and so is every type this list does not know.
constexpr UINT32 READABLE_TYPES =
    1u << EfiReservedMemoryType | 1u << EfiLoaderCode | 1u << EfiLoaderData |
    1u << EfiBootServicesCode | 1u << EfiBootServicesData | 1u << EfiRuntimeServicesCode |
    1u << EfiRuntimeServicesData | 1u << EfiConventionalMemory | 1u << EfiACPIReclaimMemory |
    1u << EfiACPIMemoryNVS | 1u << EfiPersistentMemory;

// The allocation of the map's own buffer can add regions to the map.
constexpr UINTN SPARE_DESCRIPTORS = 8;
constexpr UINTN LOAD_ATTEMPTS = 4;

struct MEMORY_MAP {
  UINT8 *Descriptors;  // null when no map was read
  UINT8 *End;          // past the last whole descriptor
  UINTN DescriptorSize;
  UINT32 DescriptorVersion;
  bool Lost;  // the firmware has a map, but it could not be kept
};

MEMORY_MAP gMemoryMap;

// The end of a region, or 0 when it holds nothing: no pages, or a size that
// is garbage and wraps around. Inlined: in the walks a call, with the
// registers it makes them save, takes more room than the body.
[[gnu::always_inline]] inline UINT64 RegionEnd(const EFI_MEMORY_DESCRIPTOR *Region) {
  UINT64 End = Region->PhysicalStart + Region->NumberOfPages * EFI_PAGE_SIZE;
  return Region->NumberOfPages <= ~0ULL / EFI_PAGE_SIZE && End > Region->PhysicalStart ? End : 0;
}

bool RegionReadable(const EFI_MEMORY_DESCRIPTOR *Region, bool NeedsWriteBack) {
  UINT64 WriteBack = NeedsWriteBack * EFI_MEMORY_WB;
  return Region->Type <= EfiPersistentMemory && (READABLE_TYPES >> Region->Type & 1) != 0 &&
         (Region->Attribute & (EFI_MEMORY_RP | WriteBack)) == WriteBack;
}

// Whether regions of Type, in whatever order the map lists them, hold every
// byte from Address to Last.
bool Covers(UINT32 Type, UINT64 Address, UINT64 Last) {
  while (Address <= Last) {
    UINT64 Reached = Address;
    for (const UINT8 *At = gMemoryMap.Descriptors; At < gMemoryMap.End;
         At += gMemoryMap.DescriptorSize) {
      const auto *Region = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(At);
      UINT64 End = RegionEnd(Region);
      if (Region->Type == Type && Region->PhysicalStart <= Reached && Reached < End) Reached = End;
    }
    // A pass that gets no further has found a gap.
    if (Reached == Address) return false;
    Address = Reached;
  }
  return true;
}

}  // namespace

EFI_STATUS LoadMemoryMap() {
  FreeMemoryMap();
  UINTN Size = 0;
  UINTN MapKey = 0;
  UINTN DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  EFI_STATUS Status =
      gBS->GetMemoryMap(&Size, nullptr, &MapKey, &DescriptorSize, &DescriptorVersion);
  if (Status == EFI_UNSUPPORTED) return EFI_SUCCESS;
  for (UINTN Attempt = 0; Attempt < LOAD_ATTEMPTS && Status == EFI_BUFFER_TOO_SMALL; Attempt++) {
    UINTN Spare = DescriptorSize > sizeof(EFI_MEMORY_DESCRIPTOR) ? DescriptorSize
                                                                 : sizeof(EFI_MEMORY_DESCRIPTOR);
    Size += SPARE_DESCRIPTORS * Spare;
    auto *Buffer = static_cast<UINT8 *>(AllocatePool(Size));
    Status = EFI_OUT_OF_RESOURCES;
    if (Buffer == nullptr) break;
    Status = gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer), &MapKey,
                               &DescriptorSize, &DescriptorVersion);
    if (!EFI_ERROR(Status) && DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR) &&
        DescriptorSize % 8 == 0) {
      // Not Lost: FreeMemoryMap cleared it.
      gMemoryMap.Descriptors = Buffer;
      gMemoryMap.End = Buffer + Size / DescriptorSize * DescriptorSize;
      gMemoryMap.DescriptorSize = DescriptorSize;
      gMemoryMap.DescriptorVersion = DescriptorVersion;
      return EFI_SUCCESS;
    }
    FreePool(Buffer);
  }
  gMemoryMap.Lost = true;
  // A map that claims success without a buffer, or with descriptors that
  // cannot be read as such, is no map.
  return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
}

VOID FreeMemoryMap() {
  FreePool(gMemoryMap.Descriptors);
  ZeroMem(&gMemoryMap, sizeof(gMemoryMap));
}

bool MemoryMapAllows(UINT64 Address, UINT64 Last, bool NeedsWriteBack) {
  bool Covered = Last < ALWAYS_MAPPED_END || gMemoryMap.Descriptors == nullptr;
  for (const UINT8 *At = gMemoryMap.Descriptors; At < gMemoryMap.End;
       At += gMemoryMap.DescriptorSize) {
    const auto *Region = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(At);
    UINT64 End = RegionEnd(Region);
    // Address is never 0, so this passes over the regions that hold nothing.
    if (End <= Address || Region->PhysicalStart > Last) continue;
    if (!RegionReadable(Region, NeedsWriteBack)) return false;
    Covered |= Covers(Region->Type, Address, Last);
  }
  return Covered;
}

const VOID *ReadablePointer(UINT64 Address, UINT64 Length) {
  const VOID *Pointer = PhysicalPointer(Address);
  if (Pointer == nullptr || gMemoryMap.Lost) return nullptr;
  UINT64 Last = Address + (Length == 0 ? 0 : Length - 1);
  if (Last < Address || PhysicalPointer(Last) == nullptr) return nullptr;
  return MemoryMapAllows(Address, Last, NEEDS_WRITE_BACK) ? Pointer : nullptr;
}

UINT64 ReadableLength(UINT64 Address, UINT64 Limit) {
  // Whatever can be read of a range, its every start can be too.
  UINT64 Length = 0;
  for (UINT64 Step = 1ULL << 63; Step != 0; Step >>= 1) {
    if (Step < Limit - Length && ReadablePointer(Address, Length + Step) != nullptr) Length += Step;
  }
  return Length;
}

MEMORY_MAP_SHAPE MemoryMapShape() {
  if (gMemoryMap.Descriptors == nullptr) return {};
  return {(UINTN)(gMemoryMap.End - gMemoryMap.Descriptors) / gMemoryMap.DescriptorSize,
          gMemoryMap.DescriptorSize, gMemoryMap.DescriptorVersion};
}

VOID GetMemoryMapDescriptor(UINTN Index, EFI_MEMORY_DESCRIPTOR &Descriptor) {
  __builtin_memcpy(&Descriptor, gMemoryMap.Descriptors + Index * gMemoryMap.DescriptorSize,
                   sizeof(Descriptor));
}
