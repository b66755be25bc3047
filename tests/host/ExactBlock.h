// Blocks of memory of exactly the requested size, so that the address
// sanitizer reports any read past their end, placed where a test wants them.
#pragma once

#include <cstddef>
#include <memory>

#include "firmware/Uefi.h"

struct BlockPlace {
  // Below 4 GiB, where a 32-bit table field can point. Elsewhere the heap
  // decides, which on x86-64 means above 4 GiB.
  bool Below4GiB = false;
  // How many bytes past an 8-byte boundary the block starts.
  size_t Offset = 0;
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

 private:
  UINT8 *Start = nullptr;
  size_t Length = 0;
  UINT8 *Heap = nullptr;  // what to free, unless the block lies in low memory
};
