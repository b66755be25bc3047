/*
 * Measures how much of a TPM event log consists of whole events. The first event supplies the
 * table of digest sizes by which each later one is stepped over. Walk moves forward only after an
 * event has fitted entirely, so a return midway keeps the length and count of the whole events
 * before it.
 */
#include "capture/tpm/EventLog.h"

#include "firmware/memory/Memory.h"
#include "firmware/tpm/TcgEventLog.h"

namespace {

constexpr UINTN SPEC_ID_OFFSET = sizeof(TCG_PCR_EVENT_HEADER);
constexpr UINTN ALGORITHMS_OFFSET = SPEC_ID_OFFSET + sizeof(TCG_EFI_SPEC_ID_EVENT);

UINT16 ReadUnaligned16(const UINT8 *At) { return (UINT16)(At[0] | At[1] << 8); }

bool IsSpecId(const UINT8 *Signature) {
  for (UINTN Index = 0; Index < sizeof(TCG_SPEC_ID_SIGNATURE); Index++) {
    if (Signature[Index] != (UINT8)TCG_SPEC_ID_SIGNATURE[Index]) return false;
  }
  return true;
}

}  // namespace

VOID WalkEventLog(const UINT8 *Log, UINTN Length, UINT64 LastOffset, EVENT_LOG_WALK &Walk) {
  Walk = {0, 0, EVENT_LOG_NO_SPEC_ID};
  if (Length < ALGORITHMS_OFFSET) return;
  // Widened before the addition, so that a huge stated size cannot wrap round to a small End.
  UINT64 End = SPEC_ID_OFFSET + (UINT64)ReadUnaligned32(Log + OFFSET_OF(TCG_PCR_EVENT_HEADER, EventSize));
  UINT32 Count = ReadUnaligned32(Log + SPEC_ID_OFFSET + OFFSET_OF(TCG_EFI_SPEC_ID_EVENT, NumberOfAlgorithms));
  // The algorithms, and the vendor information's size behind them, lie
  // within the event.
  if (ReadUnaligned32(Log + OFFSET_OF(TCG_PCR_EVENT_HEADER, EventType)) != EV_NO_ACTION ||
      !IsSpecId(Log + SPEC_ID_OFFSET) ||
      End > Length || Count == 0 || Count > EVENT_LOG_MAX_ALGORITHMS ||
      ALGORITHMS_OFFSET + Count * sizeof(TCG_EFI_SPEC_ID_EVENT_ALGORITHM_SIZE) >= End) {
    return;
  }
  const UINT8 *Algorithms = Log + ALGORITHMS_OFFSET;
  Walk = {(UINTN)End, 1, EVENT_LOG_WHOLE};

  // Offsets are kept 64 bits wide: sizes the log states may be anything.
  UINT64 Start = 0;
  // Start is the event just walked, so the one at LastOffset is included; with LastOffset 0 the
  // first event is the whole log.
  while (Start != LastOffset) {
    Start = Walk.Length;
    if (Start > LastOffset) {
      Walk.Problem = EVENT_LOG_PASSES_LAST;
      return;
    }
    Walk.Problem = EVENT_LOG_RUNS_OUT;
    UINT64 At = Start + sizeof(TCG_PCR_EVENT2_HEADER);
    if (At > Length) return;
    UINT32 Digests = ReadUnaligned32(Log + Start + OFFSET_OF(TCG_PCR_EVENT2_HEADER, Count));
    // The log's count needs no limit of its own: each turn moves At by at least 2, until the check
    // against Length ends it.
    for (UINT32 Index = 0; Index < Digests; Index++) {
      if (At + sizeof(UINT16) > Length) return;
      UINT16 Algorithm = ReadUnaligned16(Log + At);
      // No 16-bit size equals this marker, so even a stated size of 0 counts as found.
      UINT32 Size = ~0u;
      for (UINT32 Known = 0; Known < Count; Known++) {
        const UINT8 *Entry = Algorithms + Known * sizeof(TCG_EFI_SPEC_ID_EVENT_ALGORITHM_SIZE);
        if (ReadUnaligned16(Entry) == Algorithm) {
          Size = ReadUnaligned16(Entry + OFFSET_OF(TCG_EFI_SPEC_ID_EVENT_ALGORITHM_SIZE, DigestSize));
          break;
        }
      }
      if (Size == ~0u) {
        Walk.Problem = EVENT_LOG_UNKNOWN_ALGORITHM;
        return;
      }
      At += sizeof(UINT16) + Size;
    }
    if (At + sizeof(UINT32) > Length) return;
    // The size field and its data: At 100 with a size of 20 gives 124.
    At += sizeof(UINT32) + (UINT64)ReadUnaligned32(Log + At);
    if (At > Length) return;
    Walk = {(UINTN)At, Walk.Events + 1, EVENT_LOG_WHOLE};
  }
}
