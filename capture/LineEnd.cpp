#include "capture/LineEnd.h"

#include "firmware/Architecture.h"

namespace {

// In the order of REASON, from REASON_NONE's empty text on: text in place
// of a table of pointers, which would need relocating.
UNPADDED constexpr char REASONS[] =
    "\0header unreadable\0length short of its header\0runs into unreadable memory\0bad magic\0"
    "entry point unreadable\0bad anchor or length\0table unreadable\0descriptors too short\0"
    "the firmware gives none\0the firmware publishes none\0no EFI_TCG2_PROTOCOL\0empty\0"
    "no Spec ID event\0unknown algorithm\0passes the last event\0out of memory\0"
    "answer does not parse\0no variable can be read\0absent\0unreadable\0no boot variables\0"
    "status 0x\0TPM error 0x";

}  // namespace

const char *ReasonText(REASON Reason) { return NthText(REASONS, Reason); }

VOID PrintNotSaved(OUTPUT_BUFFER &Line, REASON Reason, UINT64 Detail) {
  Put(Line, ", not saved: %s", ReasonText(Reason));
  if (Reason >= REASON_STATUS) Put(Line, "%X", Detail);
  PrintOutput(Line);
}

VOID PrintSaved(OUTPUT_BUFFER &Line, bool Saving, CAPTURE_FILE File) {
  if (Saving) Put(Line, ": %s", CaptureFileName(File));
  PrintOutput(Line);
}
