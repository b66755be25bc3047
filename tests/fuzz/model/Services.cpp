/*
 * Turns the record of service calls into the outcome of the reads that the state parts depend on.
 * TakeServices goes through the calls made after the last memory map and notes where pool ran out,
 * which variable names were listed and how that walk ended. ReadOf then combines those notes with
 * the fake firmware's settings to give one variable's outcome, so it needs the result of
 * TakeServices first.
 */
#include "tests/fuzz/model/ConfigurationGuids.h"
#include "tests/fuzz/model/State.h"

namespace {

// The most names a walk through the variables takes: firmware that lists
// its names in a circle never ends.
constexpr size_t MOST_NAMES = 4096;
const EFI_GUID TCG2_GUID = GuidFromText("607f766c-7455-42be-930b-e4d76db2720f");
const EFI_GUID TO_TEXT_GUID = GuidFromText("8b843e20-8132-4852-90cc-551a4e4a7f1c");

bool PartCall(const FUZZ_SERVICE_CALL &Call) {
  switch (Call.Kind) {
    case FUZZ_SERVICE_CALL::GET_VARIABLE:
    case FUZZ_SERVICE_CALL::NEXT_VARIABLE_NAME:
    case FUZZ_SERVICE_CALL::TCG2:
    case FUZZ_SERVICE_CALL::PATH_TO_TEXT:
      return true;
    case FUZZ_SERVICE_CALL::LOCATE_PROTOCOL:
      return EqualGuids(Call.Guid, TCG2_GUID) || EqualGuids(Call.Guid, TO_TEXT_GUID);
    default:
      return false;
  }
}

}  // namespace

STATE_SERVICES TakeServices(const FuzzFirmware &World) {
  const std::vector<FUZZ_SERVICE_CALL> &Calls = World.ServiceCalls;
  STATE_SERVICES Services;
  size_t Start = 0;
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    // With several memory map calls the last one sets the start; with none the whole record is
    // read.
    if (Calls[Index].Kind == FUZZ_SERVICE_CALL::MEMORY_MAP) Start = Index + 1;
  }
  // The size of the record stands for no volume opened, which also lets the loop stop at the first
  // opening.
  size_t Volume = Calls.size();
  for (size_t Index = Start; Index < Calls.size() && Volume == Calls.size(); Index++) {
    if (Calls[Index].Kind == FUZZ_SERVICE_CALL::OPEN_VOLUME) Volume = Index;
  }
  // The part whose services were asked last: 0 none, else the call's kind.
  int LastPart = -1;
  bool WalkEnded = false;
  size_t Walked = 0;
  size_t LastPool = Calls.size();
  for (size_t Index = Start; Index < Calls.size(); Index++) {
    const FUZZ_SERVICE_CALL &Call = Calls[Index];
    if (Call.Kind == FUZZ_SERVICE_CALL::ALLOCATE_POOL) {
      // Set before the status is looked at, so that a failed allocation can be the last one too.
      if (Index < Volume) LastPool = Index;
      if (!EFI_ERROR(Call.Status)) continue;
      const FUZZ_SERVICE_CALL *Before = Index > Start ? &Calls[Index - 1] : nullptr;
      // A read's room follows the answer that asked for it; what follows a
      // read that succeeded is for its bytes' use, a path's copy.
      if (Before != nullptr && Before->Kind == FUZZ_SERVICE_CALL::GET_VARIABLE &&
          Before->Status == EFI_BUFFER_TOO_SMALL) {
        Services.OutOfMemoryReads.insert({Before->Name, GuidText(Before->Guid)});
      } else if (Before != nullptr && Before->Kind == FUZZ_SERVICE_CALL::NEXT_VARIABLE_NAME &&
                 !EFI_ERROR(Before->Status) && !WalkEnded) {
        // The name whose number found no room is not counted.
        Services.Listed.pop_back();
        // The name just removed was surely there: the call before succeeded with the walk still
        // open, so it had added one.
        Services.WalkStatus = EFI_OUT_OF_RESOURCES;
        WalkEnded = true;
      } else if (LastPart < 0) {
        Services.TablesOutOfMemory = true;
      } else if (LastPart == FUZZ_SERVICE_CALL::TCG2 ||
                 LastPart == FUZZ_SERVICE_CALL::LOCATE_PROTOCOL) {
        Services.TpmOutOfMemory = true;
      }
      continue;
    }
    if (!PartCall(Call)) continue;
    LastPart = Call.Kind;
    // Locating the path-to-text protocol is filed under its own kind, so that a later pool failure
    // is not put down to the TPM.
    if (Call.Kind == FUZZ_SERVICE_CALL::LOCATE_PROTOCOL && !EqualGuids(Call.Guid, TCG2_GUID)) {
      LastPart = FUZZ_SERVICE_CALL::PATH_TO_TEXT;
    }
    if (Call.Kind != FUZZ_SERVICE_CALL::NEXT_VARIABLE_NAME || WalkEnded) continue;
    Walked++;
    if (EFI_ERROR(Call.Status)) {
      Services.NoWalk = Walked == 1 && Call.Status == EFI_UNSUPPORTED;
      // EFI_NOT_FOUND is how a walk ends normally, after the last name; other errors are kept as
      // they are.
      Services.WalkStatus = Call.Status == EFI_NOT_FOUND ? EFI_SUCCESS : Call.Status;
      WalkEnded = true;
    } else {
      Services.Listed.push_back({Call.Name, Call.Guid});
    }
  }
  // The failure is put down to the output only if no part's service was asked between it and the
  // volume's opening.
  if (LastPool < Calls.size() && EFI_ERROR(Calls[LastPool].Status)) {
    bool PartAfter = false;
    for (size_t Index = LastPool + 1; Index < Volume; Index++) PartAfter |= PartCall(Calls[Index]);
    Services.LastPoolFailed = !PartAfter;
  }
  const EFI_RUNTIME_SERVICES *Runtime = World.Firmware.SystemTable.RuntimeServices;
  if (Walked == 0 && (Runtime == nullptr || Runtime->GetNextVariableName == nullptr)) {
    Services.NoWalk = true;
  } else if (!WalkEnded) {
    // The walk is still open after the last call: 4096 names or more mean the limit stopped it,
    // fewer that it broke off early.
    if (Services.Listed.size() >= MOST_NAMES) {
      Services.WalkStatus = EFI_ABORTED;
    } else {
      Services.WalkStoppedEarly = Walked != 0 || Runtime == nullptr;
    }
  }
  return Services;
}

// The order of the tests sets which cause wins: no service, then no pool, then a status set for
// the name, then the stored variables.
VARIABLE_READ ReadOf(const FuzzFirmware &World, const STATE_SERVICES &Services,
                     const std::u16string &Name, const EFI_GUID &Guid) {
  const FakeFirmware &Firmware = World.Firmware;
  const EFI_RUNTIME_SERVICES *Runtime = Firmware.SystemTable.RuntimeServices;
  if (Runtime == nullptr || Runtime->GetVariable == nullptr) {
    return {VARIABLE_READ::UNREADABLE, EFI_UNSUPPORTED, {}};
  }
  if (Services.OutOfMemoryReads.count({Name, GuidText(Guid)}) != 0) {
    return {VARIABLE_READ::UNREADABLE, EFI_OUT_OF_RESOURCES, {}};
  }
  auto Failing = Firmware.VariableStatus.find(Name);
  // The status is found by name alone, whatever the GUID.
  if (Failing != Firmware.VariableStatus.end()) {
    return {Failing->second == EFI_NOT_FOUND ? VARIABLE_READ::ABSENT : VARIABLE_READ::UNREADABLE,
            Failing->second,
            {}};
  }
  for (const FakeFirmware::Variable &Variable : Firmware.Variables) {
    if (Variable.Name != Name || !EqualGuids(Variable.Guid, Guid)) continue;
    // A size past the room given cannot be what was written there.
    if (Firmware.VariableSizeLie != 0 && !Variable.Data.empty()) {
      return {VARIABLE_READ::UNREADABLE, EFI_BUFFER_TOO_SMALL, {}};
    }
    return {VARIABLE_READ::DATA, EFI_SUCCESS, Variable.Data};
  }
  return {VARIABLE_READ::ABSENT, EFI_NOT_FOUND, {}};
}

std::string Naming(const char *File, bool Saving) {
  return Saving ? std::string(": ") + File : std::string();
}
