// What became of each file and folder an application tried to make, read
// from the volume's answers (FakeVolume::Log): a file is saved when every
// call on it succeeded, with all its bytes taken, and it was flushed and
// closed; one that failed is deleted, and the first failure is its status.
// The README and FileWriter.h give the rule; the answers say which calls
// failed, wherever the fuzz world made them fail.
#pragma once

#include <string>
#include <vector>

#include "tests/host/FakeFileSystem.h"

using VOLUME_LOG = std::vector<FakeVolume::CALL>;

struct FILE_SAVE {
  std::u16string Path;
  size_t Open;  // its Open's place in the log
  // The first failure: an Open's, a Write's (EFI_VOLUME_FULL for one that
  // took fewer bytes without an error), GetInfo's, SetInfo's or Flush's.
  EFI_STATUS Status = EFI_SUCCESS;
  bool Opened = false;   // a handle came back
  bool Deleted = false;  // Delete was called
  bool Gone = false;     // and answered success
  // What the application did that a right one does not: a write after a
  // failure, a close without a flush, a failed file kept, a whole one
  // deleted.
  std::vector<std::string> Problems;
  bool Failed() const { return EFI_ERROR(Status); }
};

// Each file opened for creating (not a folder) among the calls from First
// to Last, in order.
std::vector<FILE_SAVE> FileSaves(const VOLUME_LOG &Log, size_t First = 0, size_t Last = ~(size_t)0);

// The folder a capture made: its path from the root once made, or the path
// of the step that failed ("" for the volume's root) and its status.
struct FOLDER_OUTCOME {
  bool Made = false;
  std::u16string Path;
  EFI_STATUS Status = EFI_SUCCESS;
};
// From the calls before the first file's; NotFound is the status when no
// volume was found at all.
FOLDER_OUTCOME CaptureFolder(const VOLUME_LOG &Log, EFI_STATUS NotFound);

// The place in the log of each OpenVolume call.
std::vector<size_t> VolumeOpenings(const VOLUME_LOG &Log);

// A path from the root as the lines show it: "\acpi\1\rsdp.dat", "\" for the root.
std::string ShownPath(const std::u16string &Path);
