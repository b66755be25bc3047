// Blocks of memory of exactly the requested size, so that the address
// sanitizer reports any read past their end, placed where a test wants them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "firmware/Uefi.h"

struct BlockPlace {
  // Below 4 GiB, where a 32-bit table field can point. Elsewhere the heap
  // decides, which on x86-64 means above 4 GiB.
  bool Below4GiB = false;
  // How many bytes past an 8-byte boundary the block starts.
  size_t Offset = 0;
  // Below 4 GiB and ending where a page ends, with nothing mapped behind it:
  // a memory-map region of its pages ends with the block.
  bool AtPageEnd = false;
  // At this address, when not 0 (the first MiB of a PC, say).
  UINT64 At = 0;
  // Kept out of the fake firmware's memory map.
  bool Unlisted = false;
};

class ExactBlock {
 public:
  explicit ExactBlock(size_t Size, BlockPlace Place = {});
  ~ExactBlock();
  ExactBlock(ExactBlock &&Other) noexcept;
  ExactBlock(const ExactBlock &) = delete;
  ExactBlock &operator=(const ExactBlock &) = delete;

  UINT8 *Data() const { return Start; }
  size_t Size() const { return Length; }

  // Every block alive and listed, for the fake firmware's memory map.
  static std::vector<const ExactBlock *> Live();

 private:
  UINT8 *Start = nullptr;
  size_t Length = 0;
  UINT8 *Heap = nullptr;  // what to free, unless the block lies in mapped memory
  void *Mapping = nullptr;  // a mapping of the block's own, to unmap
  size_t MappingSize = 0;
  bool Listed = true;
};
