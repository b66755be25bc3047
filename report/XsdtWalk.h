// Lists the tables of an RSDP's XSDT and saves the DSDT each FADT names.
#pragma once
#include "acpi/Acpi.h"
#include "report/NameBuffer.h"

VOID WalkXsdt(const ACPI_RSDP *Rsdp, NAME_BUFFER &NameBuffer);
