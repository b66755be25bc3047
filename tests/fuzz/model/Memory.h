// What the applications may read of the machine, as the README states the
// rule: a range of bytes is read when regions of one readable type together
// hold all of it and no region it touches says otherwise, or, on PCs, when
// it ends in the first MiB and no region refuses it; never address 0, nor,
// with 32-bit pointers, anything at or above 4 GiB. Written from those
// words, not from MemoryMap.cpp.
#pragma once

#include <functional>
#include <vector>

#include "firmware/Uefi.h"
#include "tests/fuzz/FuzzFirmware.h"

enum MAP_STATE : UINT8 {
  MAP_KEPT,  // the map the firmware gave, as the application read it
  MAP_NONE,  // the firmware gives none (EFI_UNSUPPORTED to the size query): only the pointer rule
  MAP_UNREADABLE,  // one it gives could not be read or kept: nothing is read
};

// How the applications are to take what GetMemoryMap and AllocatePool
// answered, in the order asked (docs/applications.md has the rule). Until
// the map is kept or given up, every allocation is for its buffer: one
// that fails gives the map up, and so does an answer that is not
// EFI_BUFFER_TOO_SMALL and holds no map; one that keeps asking for more is
// given up after as many tries as the application chooses.
struct MAP_OUTCOME {
  MAP_STATE State = MAP_UNREADABLE;
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions;
  // Why a map that could not be kept was given up: EFI_OUT_OF_RESOURCES for
  // its buffer, the firmware's failure, EFI_BUFFER_TOO_SMALL for a map that
  // kept growing, EFI_DEVICE_ERROR for a success without a map or with
  // descriptors that cannot be read as such.
  EFI_STATUS Status = EFI_SUCCESS;
  bool MapAllocationFailed = false;
  // The size and version of a kept map's descriptors.
  UINTN DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  // An allocation after the map was kept failed, and the first such call.
  bool OtherAllocationFailed = false;
  size_t FirstOtherFailure = 0;
};
MAP_OUTCOME TakeMemoryMap(const std::vector<FUZZ_SERVICE_CALL> &Calls);

// Whether the firmware gave a map that a right application keeps: it grew
// by no more than a region or two a call, and nothing failed.
bool MapToKeep(const FuzzFirmware &World, const MAP_OUTCOME &Map);

struct MEMORY_MODEL {
  MAP_STATE State = MAP_UNREADABLE;
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions;
  // Whether the world backs the bytes with memory: the model reads nothing
  // else.
  std::function<bool(UINT64, UINT64)> Backed;
  // Set once the model needed bytes the world does not back: what the run
  // should give is not known then.
  mutable bool Unknowable = false;

  // Length 0 asks about the byte at Address.
  bool Readable(UINT64 Address, UINT64 Length) const;
  // The bytes at Address, where Readable; where the world does not back
  // them, Unknowable set and zeros, no more than a header's: a caller stops
  // once Unknowable is set.
  std::vector<UINT8> Read(UINT64 Address, UINT64 Length) const;
  UINT8 U8(UINT64 Address) const;
  UINT32 U32(UINT64 Address) const;
};

// Little-endian fields of bytes already read.
UINT32 Le32(const std::vector<UINT8> &Bytes, size_t Offset);
UINT64 Le64(const std::vector<UINT8> &Bytes, size_t Offset);
