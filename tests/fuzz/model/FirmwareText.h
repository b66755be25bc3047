// firmware.txt as the README and docs/capture-files.md spell it out: ASCII
// "Name: value" lines with LF line ends, the firmware's vendor and
// revisions, the clock's time, the BIOS and system records of the SMBIOS
// table saved (the 64-bit entry point's first) as dmidecode shows them,
// the file that holds the serial number and UUID in their place, and a
// line per configuration-table entry.
#pragma once

#include <string>
#include <vector>

#include "firmware/Uefi.h"
#include "tests/fuzz/model/Smbios.h"

struct FIRMWARE_FACTS {
  const CHAR16 *Vendor;  // null when the system table names none
  UINT32 FirmwareRevision;
  UINT32 UefiRevision;
  bool HasClock;  // GetTime answers with a time
  EFI_TIME Time;
  std::vector<EFI_CONFIGURATION_TABLE> Entries;
};

// StateText: the lines of the parts of the firmware's state, which follow
// the System UUID line.
std::string FirmwareText(const FIRMWARE_FACTS &Facts,
                         const std::vector<MODEL_PUBLISHED> &Published,
                         const std::string &StateText);
