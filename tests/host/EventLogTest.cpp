#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "capture/tpm/EventLog.h"
#include "tests/host/ExactBlock.h"
#include "tests/host/TpmBuilder.h"

namespace {

// The log's bytes with the 32-bit field at Offset set to Value.
std::vector<UINT8> Changed(const EventLog &Log, size_t Offset, UINT32 Value) {
  std::vector<UINT8> Bytes = Log.Bytes;
  PutLittle<UINT32>(Bytes, Value, Offset);
  return Bytes;
}

// Walks Bytes in a block of exactly Length of them, so that a read past
// them is the sanitizer's finding.
EVENT_LOG_WALK Walk(const std::vector<UINT8> &Bytes, size_t Length, UINT64 LastOffset) {
  ExactBlock Block(Length);
  std::memcpy(Block.Data(), Bytes.data(), std::min(Length, Bytes.size()));
  EVENT_LOG_WALK Result;
  WalkEventLog(Block.Data(), Length, LastOffset, Result);
  return Result;
}

void ExpectWalk(const EVENT_LOG_WALK &Walk, size_t Length, UINT32 Events, EVENT_LOG_PROBLEM Problem) {
  EXPECT_EQ(Walk.Length, Length);
  EXPECT_EQ(Walk.Events, Events);
  EXPECT_EQ(Walk.Problem, Problem);
}

TEST(EventLogTest, ARealLogEndsAtItsLastEvent) {
  ASSERT_EQ(OVMF_LOG.size(), 267u);
  ExpectWalk(Walk(OVMF_LOG, OVMF_LOG.size(), OVMF_LOG_LAST), 267, 2, EVENT_LOG_WHOLE);
  // What follows the last event is not the log's: OVMF fills its area with 0xFF.
  std::vector<UINT8> Filled = OVMF_LOG;
  Filled.resize(4096, 0xFF);
  ExpectWalk(Walk(Filled, Filled.size(), OVMF_LOG_LAST), 267, 2, EVENT_LOG_WHOLE);
  // With the log's Spec ID event alone.
  ExpectWalk(Walk(OVMF_LOG, OVMF_LOG.size(), 0), OVMF_LOG_LAST, 1, EVENT_LOG_WHOLE);
}

// Events whose sizes run past the bytes there are, whose digests the log's
// Spec ID event does not name, or that step over the last event the firmware
// names end the walk: the whole events before are what is saved.
TEST(EventLogTest, TheWalkStopsAtTheFirstEventThatBreaks) {
  EventLog Log;
  Log.Add(0, 8, 0x11, 10);
  Log.Add(4, 0x80000003, 0x22, 0);
  Log.Add(7, 0x800000E0, 0x33, 33);
  const std::vector<size_t> &At = Log.Starts;
  const size_t End = Log.Bytes.size();
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    size_t Length;
    UINT64 Last;
    size_t Saved;
    UINT32 Events;
    EVENT_LOG_PROBLEM Problem;
  } Cases[] = {
      {"whole", Log.Bytes, End, At[3], End, 4, EVENT_LOG_WHOLE},
      {"a last event before the end", Log.Bytes, End, At[2], At[3], 3, EVENT_LOG_WHOLE},
      {"cut in the last event's header", Log.Bytes, At[3] + 5, At[3], At[3], 3, EVENT_LOG_RUNS_OUT},
      {"cut in its digests", Log.Bytes, At[3] + 30, At[3], At[3], 3, EVENT_LOG_RUNS_OUT},
      {"cut in its size", Log.Bytes, At[3] + 12 + 2 * 2 + 20 + 32 + 2, At[3], At[3], 3, EVENT_LOG_RUNS_OUT},
      {"cut in its data", Log.Bytes, End - 1, At[3], At[3], 3, EVENT_LOG_RUNS_OUT},
      {"a last event inside another", Log.Bytes, End, At[2] + 1, At[3], 3, EVENT_LOG_PASSES_LAST},
      {"a last event past the end", Log.Bytes, End, End + 100, End, 4, EVENT_LOG_RUNS_OUT},
      {"a last event before the first", Log.Bytes, End, ~0ULL - 5, End, 4, EVENT_LOG_RUNS_OUT},
      {"an event size past the end", Changed(Log, At[2] + 12 + 4 + 52, 0xFFFFFFF0), End, At[3],
       At[2], 2, EVENT_LOG_RUNS_OUT},
      // Found by the fuzzer: added to the size field's own 4 bytes in 32
      // bits, it came to 0, and the event ended where its data began.
      {"an event size that wraps 32 bits", Changed(Log, At[2] + 12 + 4 + 52, 0xFFFFFFFC), End,
       At[3], At[2], 2, EVENT_LOG_RUNS_OUT},
      {"a digest count that runs out", Changed(Log, At[2] + 8, 0xFFFFFFFF), End, At[3], At[2], 2,
       EVENT_LOG_UNKNOWN_ALGORITHM},
      {"a digest count of one less", Changed(Log, At[2] + 8, 1), End, At[3], At[2], 2,
       EVENT_LOG_RUNS_OUT},
      {"an algorithm not named", Changed(Log, At[1] + 12, 0x000C), End, At[3], At[1], 1,
       EVENT_LOG_UNKNOWN_ALGORITHM},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExpectWalk(Walk(Case.Bytes, Case.Length, Case.Last), Case.Saved, Case.Events, Case.Problem);
  }
}

// An event with no digests is whole; one with a digest of an algorithm
// of no bytes too.
TEST(EventLogTest, EventsOfFewDigestsAreWhole) {
  EventLog Log({{0x0004, 20}, {0x0099, 0}});
  Log.AddWith(1, 3, {}, 4);
  size_t Last = Log.AddWith(2, 3, {{0x0099, 0}, {0x0004, 20}, {0x0099, 0}}, 0);
  ExpectWalk(Walk(Log.Bytes, Log.Bytes.size(), Last), Log.Bytes.size(), 3, EVENT_LOG_WHOLE);
}

// Without a Spec ID event first, nothing says how long a digest is.
TEST(EventLogTest, AFirstEventThatIsNoSpecIdEventTakesNothing) {
  EventLog Log;
  const size_t Last = Log.Add(0, 8, 0, 2);
  const size_t Spec = 32;
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    size_t Length;
  } Cases[] = {
      {"another type", Changed(Log, 4, 4), Log.Bytes.size()},
      {"another signature", Changed(Log, Spec + 8, 0x20202020), Log.Bytes.size()},
      {"no algorithms", Changed(Log, Spec + 24, 0), Log.Bytes.size()},
      {"more algorithms than a TPM has banks", Changed(Log, Spec + 24, 9), Log.Bytes.size()},
      {"algorithms past the event", Changed(Log, Spec + 24, 3), Log.Bytes.size()},
      {"no room for the vendor information's size", Changed(Log, 28, 36), Log.Bytes.size()},
      {"an event past the bytes there are", Changed(Log, 28, 0x100000), Log.Bytes.size()},
      {"an event size that wraps", Changed(Log, 28, 0xFFFFFFFF), Log.Bytes.size()},
      {"bytes short of its fields", Log.Bytes, 59},
      {"no bytes", Log.Bytes, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExpectWalk(Walk(Case.Bytes, Case.Length, Last), 0, 0, EVENT_LOG_NO_SPEC_ID);
  }
  // The same log with its Spec ID event intact is whole.
  ExpectWalk(Walk(Log.Bytes, Log.Bytes.size(), Last), Log.Bytes.size(), 2, EVENT_LOG_WHOLE);
}

}  // namespace
