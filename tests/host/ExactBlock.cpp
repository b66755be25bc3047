#include "tests/host/ExactBlock.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

constexpr size_t LOW_CHUNK = 1 << 20;
constexpr size_t PAGE = 4096;

// Low memory comes from mappings below 2 GiB, kept poisoned for the address
// sanitizer except for the blocks handed out; a block's bytes are poisoned
// again when it goes, and never handed out twice.
UINT8 *TakeLowMemory(size_t Size) {
  static UINT8 *Next = nullptr;
  static size_t Left = 0;
  size_t Rounded = (Size + 15) / 16 * 16 + 16;  // a poisoned gap behind each block
  if (Rounded > Left) {
    size_t Chunk = Rounded > LOW_CHUNK ? Rounded : LOW_CHUNK;
    void *Mapped = mmap(nullptr, Chunk, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (Mapped == MAP_FAILED) {
      ADD_FAILURE() << "no memory below 4 GiB";
      std::abort();
    }
    ASAN_POISON_MEMORY_REGION(Mapped, Chunk);
    Next = static_cast<UINT8 *>(Mapped);
    Left = Chunk;
  }
  UINT8 *Taken = Next;
  Next += Rounded;
  Left -= Rounded;
  return Taken;
}

std::set<const ExactBlock *> &LiveBlocks() {
  static std::set<const ExactBlock *> Blocks;
  return Blocks;
}

// Pages of their own: at a fixed address, or anywhere below 4 GiB, with an
// inaccessible page behind them.
void *MapPages(UINT64 At, size_t Size, size_t *MappingSize) {
  size_t Pages = (Size + PAGE - 1) / PAGE;
  *MappingSize = (Pages + 1) * PAGE;
  void *Mapped = At != 0 ? mmap((void *)(UINTN)(At / PAGE * PAGE), *MappingSize,
                                PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)
                         : mmap(nullptr, *MappingSize, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (Mapped == MAP_FAILED) {
    ADD_FAILURE() << "cannot map " << Size << " bytes at 0x" << std::hex << At;
    std::abort();
  }
  mprotect(static_cast<UINT8 *>(Mapped) + Pages * PAGE, PAGE, PROT_NONE);
  return Mapped;
}

}  // namespace

ExactBlock::ExactBlock(size_t Size, BlockPlace Place) : Length(Size), Listed(!Place.Unlisted) {
  if (Place.At != 0) {
    size_t Inside = Place.At % PAGE;
    Mapping = MapPages(Place.At, Inside + Size, &MappingSize);
    Start = static_cast<UINT8 *>(Mapping) + Inside;
  } else if (Place.AtPageEnd) {
    Mapping = MapPages(0, Size, &MappingSize);
    Start = static_cast<UINT8 *>(Mapping) + (MappingSize - PAGE) - Size;
  } else if (Place.Below4GiB) {
    Start = TakeLowMemory(Size + Place.Offset) + Place.Offset;
    ASAN_UNPOISON_MEMORY_REGION(Start, Size);
  } else {
    // new[] gives 8-byte alignment at the least.
    Heap = new UINT8[Place.Offset + Size];
    Start = Heap + Place.Offset;
  }
  std::memset(Start, 0, Size);
  if ((Place.Below4GiB || Place.AtPageEnd) && (UINT64)(UINTN)Start + Size > 0x100000000ULL) {
    ADD_FAILURE() << "a low block lies above 4 GiB";
  }
  if (Listed) LiveBlocks().insert(this);
}

ExactBlock::ExactBlock(ExactBlock &&Other) noexcept
    : Start(Other.Start), Length(Other.Length), Heap(Other.Heap), Mapping(Other.Mapping),
      MappingSize(Other.MappingSize), Listed(Other.Listed) {
  Other.Start = nullptr;
  Other.Heap = nullptr;
  Other.Mapping = nullptr;
  Other.Length = 0;
  if (Listed) {
    LiveBlocks().erase(&Other);
    LiveBlocks().insert(this);
  }
}

ExactBlock::~ExactBlock() {
  LiveBlocks().erase(this);
  if (Heap != nullptr) {
    delete[] Heap;
  } else if (Mapping != nullptr) {
    munmap(Mapping, MappingSize);
  } else if (Start != nullptr) {
    ASAN_POISON_MEMORY_REGION(Start, Length);
  }
}

std::vector<const ExactBlock *> ExactBlock::Live() {
  std::vector<const ExactBlock *> Blocks(LiveBlocks().begin(), LiveBlocks().end());
  // In address order, as firmware lists its map.
  std::sort(Blocks.begin(), Blocks.end(),
            [](const ExactBlock *A, const ExactBlock *B) { return A->Data() < B->Data(); });
  return Blocks;
}
