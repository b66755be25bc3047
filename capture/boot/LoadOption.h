// EFI_LOAD_OPTION, what a Boot#### variable holds, taken apart without
// trusting a byte of it: Attributes, FilePathListLength, a NUL-ended CHAR16
// Description, FilePathListLength bytes of device paths, and optional data
// to the end of the variable.
#pragma once
#include "firmware/Uefi.h"

struct [[gnu::packed]] EFI_LOAD_OPTION_HEADER {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
static_assert(OFFSET_OF(EFI_LOAD_OPTION_HEADER, FilePathListLength) == 4);
static_assert(sizeof(EFI_LOAD_OPTION_HEADER) == 6 && alignof(EFI_LOAD_OPTION_HEADER) == 1);

// The option the boot manager may start; efibootmgr marks it with '*'.
constexpr UINT32 LOAD_OPTION_ACTIVE = 0x1;

// Where an option stops making sense, in the order the parts are read.
enum LOAD_OPTION_PROBLEM : UINT8 {
  LOAD_OPTION_WELL_FORMED,
  LOAD_OPTION_SHORT,                // shorter than its header
  LOAD_OPTION_UNENDED_DESCRIPTION,  // no NUL within the variable
  LOAD_OPTION_PATHS_PAST_END,       // FilePathListLength runs past the variable
  LOAD_OPTION_SHORT_NODE,           // a node shorter than a node's header
  LOAD_OPTION_NODE_PAST_PATHS,      // a node runs past FilePathListLength
  LOAD_OPTION_NO_END_NODE,          // the list holds no end of the first path
};

// Pointers into the variable's bytes, at any alignment.
struct LOAD_OPTION {
  UINT32 Attributes;
  const UINT8 *Description;
  UINTN DescriptionLength;  // in CHAR16s, without the NUL
  const UINT8 *Paths;
  // The list as stated, or what the variable holds of it when it runs past.
  UINTN PathsLength;
  // The first device path, its end node included: what the option boots.
  // 0 unless well formed.
  UINTN PathLength;
  const UINT8 *OptionalData;
  UINTN OptionalDataLength;
  UINTN ProblemOffset;  // the node, from the start of the list, that breaks it
  LOAD_OPTION_PROBLEM Problem;
};

// Takes apart the Length bytes at Bytes, reading none beyond them. Whatever
// comes before the problem is filled in: a description where it ends, the
// path list where the variable holds it; the optional data only when well
// formed.
LOAD_OPTION_PROBLEM ParseLoadOption(const UINT8 *Bytes, UINTN Length, LOAD_OPTION &Option);
