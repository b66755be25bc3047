// What AcpiCapture saves of the firmware's state beside the tables, part by
// part, by docs/memory-map-and-boot.md, docs/tpm.md and docs/secure-boot.md
// and the real tools' outputs the host tests hold: the memory map and the
// memory attributes table (memmap.txt and memattr.txt byte for byte, in
// the lines Debian 12's kernel prints), the TPM's log and PCRs, the Secure
// Boot modes and databases, and the boot entries. Each part gives its
// screen lines, its firmware.txt lines and its files. Where a part's
// reading is the work of a parser that has a fuzz target of its own (the
// signature lists, certificates, the event log's walk, the TPM's answers,
// load options), the model knows the lines by their form; everything the
// formats decide without that it knows exactly.
//
// What the firmware's services answered, as the fuzz world recorded it,
// decides which reads failed: a variable whose read ran out of pool, a walk
// through the names that ended, a TPM command that failed.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzFirmware.h"
#include "tests/fuzz/model/Memory.h"

struct EXPECTED_FILE {
  EXPECTED_FILE(const std::string &Name, const std::vector<UINT8> &Bytes, bool CountsAsTable = false)
      : Name(Name), Bytes(Bytes), CountsAsTable(CountsAsTable) {}
  std::string Name;
  std::vector<UINT8> Bytes;
  bool CountsAsTable = false;  // counted in the last line's "N tables saved"
  // Bytes is text whose lines may be patterns (model/Compare.h).
  bool ByLines = false;
  // A check of the file's bytes of its own, in place of Bytes, given the
  // screen's text too: "" where they are right, else why not.
  std::function<std::string(const std::vector<UINT8> &, const std::string &)> Check;
  // When set, the file is made only where the screen holds this text.
  std::string NamedBy;
};

// The post-map answers that decide how the parts' reads went.
struct STATE_SERVICES {
  // Variables (name and GUID text) whose read found no pool for its bytes.
  std::set<std::pair<std::u16string, std::string>> OutOfMemoryReads;
  bool TablesOutOfMemory = false;  // before any part's service was asked
  bool LastPoolFailed = false;     // the last allocation before the volume: the output's
  bool TpmOutOfMemory = false;
  // GetNextVariableName as the walk went: no service at all, the names it
  // gave (and their GUIDs) and how the walk ended.
  bool NoWalk = false;
  std::vector<std::pair<std::u16string, EFI_GUID>> Listed;
  EFI_STATUS WalkStatus = EFI_SUCCESS;
  bool WalkStoppedEarly = false;
};
STATE_SERVICES TakeServices(const FuzzFirmware &World);

// What reading a variable gives, as the world answers it.
struct VARIABLE_READ {
  enum { ABSENT, UNREADABLE, DATA } State;
  EFI_STATUS Status;
  std::vector<UINT8> Data;
};
VARIABLE_READ ReadOf(const FuzzFirmware &World, const STATE_SERVICES &Services,
                     const std::u16string &Name, const EFI_GUID &Guid);

struct STATE_PART {
  std::string Saving;     // the screen's lines where the folder is made
  std::string NotSaving;  // where it is not
  std::string FirmwareLines;
  std::vector<EXPECTED_FILE> Files;
};

STATE_PART MemoryPart(const FuzzFirmware &World, const MEMORY_MODEL &Memory,
                      const MAP_OUTCOME &Map);
STATE_PART TpmPart(const FuzzFirmware &World, const MEMORY_MODEL &Memory,
                   const STATE_SERVICES &Services);
STATE_PART SecureBootPart(const FuzzFirmware &World, const STATE_SERVICES &Services);
STATE_PART BootPart(const FuzzFirmware &World, const STATE_SERVICES &Services);

// The line's ending: the file it is saved as, or nothing.
std::string Naming(const char *File, bool Saving);
