/*
 * Replays a recorded sequence of volume calls to work out what became of each created file and of
 * the capture folder. FileSaves follows the handle of each creating open until it is closed or
 * deleted, while CaptureFolder reads the opens between the first OpenVolume and the first created
 * file. Both tell files from folders by CreatesFile.
 */
#include "tests/fuzz/model/VolumeLog.h"

#include "firmware/files/File.h"

namespace {

bool CreatesFile(const FakeVolume::CALL &Call) {
  return Call.Operation == FakeVolume::OPEN && (Call.Mode & EFI_FILE_MODE_CREATE) != 0 &&
         (Call.Attributes & EFI_FILE_DIRECTORY) == 0;
}

}  // namespace

// Last is exclusive and bounds only the Opens; the calls on each file are read to the end of the
// log, so a Close past Last still counts.
std::vector<FILE_SAVE> FileSaves(const VOLUME_LOG &Log, size_t First, size_t Last) {
  std::vector<FILE_SAVE> Saves;
  for (size_t Index = First; Index < Log.size() && Index < Last; Index++) {
    const FakeVolume::CALL &Open = Log[Index];
    if (!CreatesFile(Open)) continue;
    FILE_SAVE Save;
    Save.Path = Open.Path;
    Save.Open = Index;
    Save.Opened = Open.Handle != FakeVolume::NO_HANDLE;
    // Success without a handle becomes a device error, so a file that never opened has a failing
    // status.
    Save.Status = EFI_ERROR(Open.Status) ? Open.Status
                  : Save.Opened          ? EFI_SUCCESS
                                         : EFI_DEVICE_ERROR;
    if (Save.Opened && EFI_ERROR(Open.Status)) {
      Save.Problems.push_back("a handle with a failed Open");
    }
    bool Flushed = false;
    bool Ended = !Save.Opened;
    // Stopping at the first Close or Delete keeps a later file that gets the same handle value out
    // of this record.
    for (size_t Next = Index + 1; Save.Opened && Next < Log.size() && !Ended; Next++) {
      const FakeVolume::CALL &Call = Log[Next];
      if (Call.Handle != Open.Handle || Call.Operation == FakeVolume::OPEN) continue;
      // Read before this call is judged, so the first failure stays: a failed Write followed by a
      // failed Flush keeps the Write's status.
      bool Failing = Save.Failed();
      switch (Call.Operation) {
        case FakeVolume::WRITE:
          if (Failing) Save.Problems.push_back("a write after a failure");
          if (!Failing && EFI_ERROR(Call.Status)) Save.Status = Call.Status;
          // A Write asked for 512 bytes that stored 300 and reported success ends up here.
          if (!Failing && !EFI_ERROR(Call.Status) && Call.Stored < Call.Asked) {
            Save.Status = EFI_VOLUME_FULL;
          }
          Flushed = false;
          break;
        case FakeVolume::SET_INFO:
          // Write, Flush, SetInfo, Close is therefore reported as closed without a flush.
          Flushed = false;
          [[fallthrough]];
        case FakeVolume::GET_INFO:
          if (!Failing && EFI_ERROR(Call.Status)) Save.Status = Call.Status;
          break;
        case FakeVolume::FLUSH:
          if (!Failing && EFI_ERROR(Call.Status)) Save.Status = Call.Status;
          Flushed = !EFI_ERROR(Call.Status);
          break;
        case FakeVolume::CLOSE:
          Ended = true;
          if (Save.Failed()) {
            Save.Problems.push_back("a file that failed is closed, not deleted");
          } else if (!Flushed)
            Save.Problems.push_back("a file closed without a flush");
          break;
        case FakeVolume::DELETE:
          Ended = true;
          Save.Deleted = true;
          // EFI_ERROR would let a warning pass, and Delete answers EFI_WARN_DELETE_FAILURE when
          // the file stays.
          Save.Gone = Call.Status == EFI_SUCCESS;
          if (!Save.Failed()) Save.Problems.push_back("a file written whole is deleted");
          break;
        default:
          break;
      }
    }
    if (!Ended) Save.Problems.push_back("a file neither closed nor deleted");
    Saves.push_back(Save);
  }
  return Saves;
}

FOLDER_OUTCOME CaptureFolder(const VOLUME_LOG &Log, EFI_STATUS NotFound) {
  FOLDER_OUTCOME Outcome;
  std::vector<size_t> Openings = VolumeOpenings(Log);
  if (Openings.empty()) {
    Outcome.Status = NotFound;
    return Outcome;
  }
  if (EFI_ERROR(Log[Openings[0]].Status)) {
    Outcome.Status = Log[Openings[0]].Status;
    return Outcome;
  }
  for (size_t Index = Openings[0] + 1; Index < Log.size(); Index++) {
    const FakeVolume::CALL &Call = Log[Index];
    if (CreatesFile(Call)) break;
    if (Call.Operation != FakeVolume::OPEN) continue;
    bool Creates = (Call.Mode & EFI_FILE_MODE_CREATE) != 0;
    // Not there yet: what looking for a folder that is to be made answers.
    bool Missing = !Creates && Call.Status == EFI_NOT_FOUND;
    EFI_STATUS Status = EFI_ERROR(Call.Status)                 ? Call.Status
                        : Call.Handle == FakeVolume::NO_HANDLE ? EFI_DEVICE_ERROR
                                                               : EFI_SUCCESS;
    // A failing step replaces the path of a folder made earlier, so Path names the step that
    // failed.
    if (!Missing && EFI_ERROR(Status)) {
      Outcome.Path = Call.Path;
      Outcome.Status = Status;
      Outcome.Made = false;
      return Outcome;
    }
    // The last folder made wins: creating acpi and then acpi\1 leaves acpi\1.
    if (Creates && !EFI_ERROR(Status)) {
      Outcome.Made = true;
      Outcome.Path = Call.Path;
    }
  }
  return Outcome;
}

std::vector<size_t> VolumeOpenings(const VOLUME_LOG &Log) {
  std::vector<size_t> Openings;
  for (size_t Index = 0; Index < Log.size(); Index++) {
    if (Log[Index].Operation == FakeVolume::OPEN_VOLUME) Openings.push_back(Index);
  }
  return Openings;
}

std::string ShownPath(const std::u16string &Path) { return "\\" + Narrow(Path); }
