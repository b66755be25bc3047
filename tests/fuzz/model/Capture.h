// What a run of AcpiCapture is to give on a fuzz world, by the README: the
// tables and what else the firmware publishes, the files of the folder with
// their bytes, and the lines, which name files only once the folder is
// made. What the volume answered decides which files fail; those lines and
// the status follow from the answers (model/VolumeLog.h).
#pragma once

#include <string>
#include <vector>

#include "tests/fuzz/FuzzFirmware.h"
#include "tests/fuzz/model/AcpiTables.h"
#include "tests/fuzz/model/FirmwareText.h"
#include "tests/fuzz/model/Memory.h"
#include "tests/fuzz/model/Smbios.h"
#include "tests/fuzz/model/State.h"
#include "tests/fuzz/model/VolumeLog.h"

struct CAPTURE_MODEL {
  std::vector<MODEL_TABLE> Tables;
  std::vector<MODEL_PUBLISHED> Published;
  // Nothing published at all; published, but nothing could be read.
  bool NothingPublished = false;
  bool NothingReadable = false;
  bool OutOfMemory = false;
  // The parts of the firmware's state, in the order of their lines, and
  // what the services answered them.
  STATE_SERVICES Services;
  std::vector<STATE_PART> Parts;
  // The files in the order they are made, when the folder is.
  std::vector<EXPECTED_FILE> Files;
  // The folder to make: the first \acpi\N from 1 that names nothing yet.
  std::u16string Folder;

  // The lines up to the files' own: the opening ones, one for each table
  // and published table, and the parts' lines, naming files when Saving;
  // some lines may be patterns (model/Compare.h).
  std::string Lines(bool Saving) const;
};

CAPTURE_MODEL ExpectedCapture(const FuzzFirmware &World, const MEMORY_MODEL &Memory,
                              const MAP_OUTCOME &Map);

// What firmware.txt is to say of the world.
FIRMWARE_FACTS FactsOf(const FuzzFirmware &World);

// The whole screen and the status of the run, given what the volume answered.
struct CAPTURE_RESULT {
  std::string Console;
  EFI_STATUS Status;
  FOLDER_OUTCOME Folder;
  std::vector<FILE_SAVE> Saves;
};
CAPTURE_RESULT ExpectedResult(const CAPTURE_MODEL &Model, const MAP_OUTCOME &Map,
                              const FuzzFirmware &World);
