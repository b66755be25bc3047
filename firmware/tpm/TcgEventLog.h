// The TCG event log in its crypto-agile form, as EFI_TCG2_PROTOCOL's
// GetEventLog hands it over. The first event keeps the old SHA-1 form and
// carries a Spec ID event, which names the algorithms of the digests and
// their sizes; every later event is a TCG_PCR_EVENT2, whose digests' sizes
// only that list tells. Fields are little-endian and unaligned.
#pragma once
#include "firmware/Architecture.h"
#include "firmware/Uefi.h"

// The SHA-1 form, the first event's.
struct [[gnu::packed]] TCG_PCR_EVENT_HEADER {
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT8 Digest[20];
  UINT32 EventSize;
};
static_assert(OFFSET_OF(TCG_PCR_EVENT_HEADER, EventType) == 4);
static_assert(OFFSET_OF(TCG_PCR_EVENT_HEADER, EventSize) == 28);
static_assert(sizeof(TCG_PCR_EVENT_HEADER) == 32);

// An event that extends no PCR; the log's Spec ID event is one.
constexpr UINT32 EV_NO_ACTION = 3;

// The first event's data, followed by NumberOfAlgorithms
// TCG_EFI_SPEC_ID_EVENT_ALGORITHM_SIZE, then a byte of vendor-information
// size and that information.
struct [[gnu::packed]] TCG_EFI_SPEC_ID_EVENT {
  UINT8 Signature[16];
  UINT32 PlatformClass;
  UINT8 SpecVersionMinor;
  UINT8 SpecVersionMajor;
  UINT8 SpecErrata;
  UINT8 UintnSize;
  UINT32 NumberOfAlgorithms;
};
static_assert(OFFSET_OF(TCG_EFI_SPEC_ID_EVENT, PlatformClass) == 16);
static_assert(OFFSET_OF(TCG_EFI_SPEC_ID_EVENT, NumberOfAlgorithms) == 24);
static_assert(sizeof(TCG_EFI_SPEC_ID_EVENT) == 28);

// The signature, with its terminating zero: 16 bytes.
UNPADDED inline constexpr char TCG_SPEC_ID_SIGNATURE[] = "Spec ID Event03";
static_assert(sizeof(TCG_SPEC_ID_SIGNATURE) == sizeof(TCG_EFI_SPEC_ID_EVENT::Signature));

struct [[gnu::packed]] TCG_EFI_SPEC_ID_EVENT_ALGORITHM_SIZE {
  UINT16 AlgorithmId;
  UINT16 DigestSize;
};
static_assert(sizeof(TCG_EFI_SPEC_ID_EVENT_ALGORITHM_SIZE) == 4);

// Every later event starts so: its digests follow, Count of them, each an
// algorithm's UINT16 and its digest; then a UINT32 EventSize and the data.
struct [[gnu::packed]] TCG_PCR_EVENT2_HEADER {
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT32 Count;
};
static_assert(OFFSET_OF(TCG_PCR_EVENT2_HEADER, Count) == 8 && sizeof(TCG_PCR_EVENT2_HEADER) == 12);
