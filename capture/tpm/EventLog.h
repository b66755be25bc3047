// The walk of a TPM event log in the crypto-agile form, over bytes already
// known readable: where its last event ends, and so how much of it a
// capture saves. A plain procedure over a buffer and its length.
#pragma once
#include "firmware/Uefi.h"

// The most algorithms a Spec ID event may name: a TPM has a bank for a few.
constexpr UINTN EVENT_LOG_MAX_ALGORITHMS = 8;

enum EVENT_LOG_PROBLEM : UINT8 {
  EVENT_LOG_WHOLE,
  // The first event is no Spec ID event, or does not fit: nothing is known
  // of the digests' sizes.
  EVENT_LOG_NO_SPEC_ID,
  // The event after the whole ones runs past the bytes given, ...
  EVENT_LOG_RUNS_OUT,
  // ... holds a digest of an algorithm the log's Spec ID event does not name, ...
  EVENT_LOG_UNKNOWN_ALGORITHM,
  // ... or starts beyond the last one the firmware names.
  EVENT_LOG_PASSES_LAST,
};

struct EVENT_LOG_WALK {
  // The bytes of the whole events from the first on, and their number;
  // what follows them is the event that breaks, unless the log is whole.
  UINTN Length;
  UINT32 Events;
  EVENT_LOG_PROBLEM Problem;
};

// Walks the Length bytes at Log event by event, up to and with the event
// that starts at LastOffset.
VOID WalkEventLog(const UINT8 *Log, UINTN Length, UINT64 LastOffset, EVENT_LOG_WALK &Walk);
