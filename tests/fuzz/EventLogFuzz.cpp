// The TPM event log walk against any bytes. The input is the offset of the
// last event, four bytes little-endian, then the log. Besides the
// sanitizers' findings (a read past the log's bytes), a run fails when the
// walk keeps more than the log holds, keeps no Spec ID event yet events,
// or when the whole events it keeps do not walk the same on their own.
#include <cstring>
#include <memory>
#include <string>

#include "capture/tpm/EventLog.h"
#include "tests/fuzz/FuzzFirmware.h"

namespace {

EVENT_LOG_WALK Walk(const UINT8 *Bytes, size_t Length, UINT64 Last) {
  // Exactly the bytes given, so that a read past them is found.
  std::unique_ptr<UINT8[]> Log(new UINT8[Length]);
  if (Length != 0) std::memcpy(Log.get(), Bytes, Length);
  EVENT_LOG_WALK Result;
  WalkEventLog(Log.get(), Length, Last, Result);
  return Result;
}

std::string Shown(const EVENT_LOG_WALK &Result) {
  return std::to_string(Result.Length) + " bytes, " + std::to_string(Result.Events) + " events, problem " +
         std::to_string(Result.Problem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  if (Size < sizeof(UINT32)) return 0;
  UINT32 Last;
  std::memcpy(&Last, Data, sizeof(Last));
  const UINT8 *Log = Data + sizeof(Last);
  size_t Length = Size - sizeof(Last);
  EVENT_LOG_WALK Result = Walk(Log, Length, Last);
  FuzzFirmware::Require(Result.Length <= Length, "the walk keeps more than the log holds", Shown(Result));
  if (Result.Problem == EVENT_LOG_NO_SPEC_ID) {
    FuzzFirmware::Require(Result.Length == 0 && Result.Events == 0, "events kept without a Spec ID event",
                          Shown(Result));
    return 0;
  }
  FuzzFirmware::Require(Result.Events != 0 && Result.Length != 0, "a Spec ID event that keeps nothing",
                        Shown(Result));
  // The whole events alone walk to the same end; they are the log only
  // when the walk reached the last event.
  EVENT_LOG_WALK Again = Walk(Log, Result.Length, Last);
  EVENT_LOG_PROBLEM Expected = Result.Problem == EVENT_LOG_WHOLE || Result.Problem == EVENT_LOG_PASSES_LAST
                                   ? Result.Problem
                                   : EVENT_LOG_RUNS_OUT;
  FuzzFirmware::Require(Again.Length == Result.Length && Again.Events == Result.Events && Again.Problem == Expected,
                        "the events kept do not walk the same on their own", Shown(Result) + " then " + Shown(Again));
  return 0;
}
