#include "tests/host/ExactBlock.h"

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstring>

namespace {

constexpr size_t LOW_CHUNK = 1 << 20;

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

}  // namespace

ExactBlock::ExactBlock(size_t Size, BlockPlace Place) : Length(Size) {
  if (Place.Below4GiB) {
    Start = TakeLowMemory(Size + Place.Offset) + Place.Offset;
    ASAN_UNPOISON_MEMORY_REGION(Start, Size);
  } else {
    // new[] gives 8-byte alignment at the least.
    Heap = new UINT8[Place.Offset + Size];
    Start = Heap + Place.Offset;
  }
  std::memset(Start, 0, Size);
  if (Place.Below4GiB && (UINT64)(UINTN)Start + Size > 0x100000000ULL) {
    ADD_FAILURE() << "a low block lies above 4 GiB";
  }
}

ExactBlock::ExactBlock(ExactBlock &&Other) noexcept
    : Start(Other.Start), Length(Other.Length), Heap(Other.Heap) {
  Other.Start = nullptr;
  Other.Heap = nullptr;
  Other.Length = 0;
}

ExactBlock::~ExactBlock() {
  if (Heap != nullptr) {
    delete[] Heap;
  } else if (Start != nullptr) {
    ASAN_POISON_MEMORY_REGION(Start, Length);
  }
}
