// What AcpiReport prints and saves, by the README and the report's lines as
// the firmware tests read them (tests/firmware/acpi_model.py): for each ACPI
// entry of the configuration table its root pointer's fields, the XSDT's
// header and entries, and for each FADT among them the DSDT it names, saved
// as dsdt.aml when the whole of it can be read and it is signed DSDT.
#pragma once

#include <string>
#include <vector>

#include "tests/fuzz/model/Memory.h"

struct REPORT_MODEL {
  // The lines in order; a piece that saves a DSDT is followed by the line
  // of its save, which only a failure prints.
  struct PIECE {
    std::u16string Lines;
    bool Saves = false;
    std::vector<UINT8> Dsdt;
  };
  std::vector<PIECE> Pieces;
};

REPORT_MODEL ExpectedReport(const MEMORY_MODEL &Memory, const EFI_SYSTEM_TABLE &SystemTable);
