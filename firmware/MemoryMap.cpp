#include "firmware/MemoryMap.h"

#include "firmware/Globals.h"
#include "firmware/Memory.h"

namespace {

// PCs always map their first MiB, and older firmware keeps an RSDP there,
// often in no region of the memory map.
#if defined(__i386__) || defined(__x86_64__)
constexpr UINT64 ALWAYS_MAPPED_END = 0x100000;
#else
constexpr UINT64 ALWAYS_MAPPED_END = 0;
#endif

// The allocation of the map's own buffer can add regions to the map.
constexpr UINTN SPARE_DESCRIPTORS = 8;
constexpr UINTN LOAD_ATTEMPTS = 4;

struct MEMORY_MAP {
  UINT8 *Descriptors;  // null when no map was read
  UINTN Size;
  UINTN DescriptorSize;
};

MEMORY_MAP gMemoryMap;

bool Readable(UINT32 Type) {
  return Type != EfiMemoryMappedIO && Type != EfiMemoryMappedIOPortSpace &&
         Type != EfiUnusableMemory;
}

const EFI_MEMORY_DESCRIPTOR *Descriptor(UINTN Index) {
  return reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(gMemoryMap.Descriptors +
                                                        Index * gMemoryMap.DescriptorSize);
}

// The end of a region, or 0 when its size is garbage that wraps around.
UINT64 RegionEnd(const EFI_MEMORY_DESCRIPTOR *Region) {
  UINT64 Start = Region->PhysicalStart;
  if (Region->NumberOfPages > (~0ULL - Start) / EFI_PAGE_SIZE) return 0;
  return Start + Region->NumberOfPages * EFI_PAGE_SIZE;
}

// The readable region that holds Address, or one of Type that starts there
// when Type is given; null when there is none.
const EFI_MEMORY_DESCRIPTOR *FindRegion(UINT64 Address, bool StartsThere, UINT32 Type) {
  UINTN Count = gMemoryMap.Size / gMemoryMap.DescriptorSize;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_MEMORY_DESCRIPTOR *Region = Descriptor(Index);
    UINT64 End = RegionEnd(Region);
    if (!Readable(Region->Type) || End <= Region->PhysicalStart) continue;
    if (StartsThere ? Region->PhysicalStart == Address && Region->Type == Type
                    : Region->PhysicalStart <= Address && Address < End) {
      return Region;
    }
  }
  return nullptr;
}

// Whether the bytes from Address to Last, both included, lie in readable
// regions of one type that follow each other without a gap.
bool InMemoryMap(UINT64 Address, UINT64 Last) {
  const EFI_MEMORY_DESCRIPTOR *Region = FindRegion(Address, false, 0);
  if (Region == nullptr) return false;
  UINT32 Type = Region->Type;
  UINT64 Reached = RegionEnd(Region);
  while (Reached <= Last) {
    Region = FindRegion(Reached, true, Type);
    if (Region == nullptr) return false;
    Reached = RegionEnd(Region);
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
  for (UINTN Attempt = 0; Attempt < LOAD_ATTEMPTS && Status == EFI_BUFFER_TOO_SMALL; Attempt++) {
    UINTN Spare = DescriptorSize > sizeof(EFI_MEMORY_DESCRIPTOR) ? DescriptorSize
                                                                 : sizeof(EFI_MEMORY_DESCRIPTOR);
    Size += SPARE_DESCRIPTORS * Spare;
    auto *Buffer = static_cast<UINT8 *>(AllocatePool(Size));
    if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    Status = gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer), &MapKey,
                               &DescriptorSize, &DescriptorVersion);
    if (!EFI_ERROR(Status) && DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR)) {
      gMemoryMap = {Buffer, Size, DescriptorSize};
      return EFI_SUCCESS;
    }
    FreePool(Buffer);
  }
  // A map that claims success without a buffer, or with descriptors too
  // small to hold one, is no map.
  return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
}

VOID FreeMemoryMap() {
  FreePool(gMemoryMap.Descriptors);
  gMemoryMap = {};
}

const VOID *ReadablePointer(UINT64 Address, UINT64 Length) {
  const VOID *Pointer = PhysicalPointer(Address);
  if (Pointer == nullptr) return nullptr;
  UINT64 Last = Address + (Length == 0 ? 0 : Length - 1);
  if (Last < Address || PhysicalPointer(Last) == nullptr) return nullptr;
  if (gMemoryMap.Descriptors == nullptr || Last < ALWAYS_MAPPED_END) return Pointer;
  return InMemoryMap(Address, Last) ? Pointer : nullptr;
}
