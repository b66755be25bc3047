// Builds ACPI tables for the host tests, each in a block of exactly its own
// size.
#pragma once

#include <cstring>
#include <string>

#include "report/Acpi.h"
#include "tests/host/FakeFirmware.h"

struct RsdpFields {
  std::string Signature = "RSD PTR ";
  std::string OemId = "BOCHS ";
  UINT8 Revision = 2;
  UINT32 RsdtAddress = 0x7FE14A0;
  UINT32 Length = sizeof(ACPI_RSDP);
  UINT64 XsdtAddress = 0x7FE1530;
};

// A revision-0 pointer (Revision below 2) takes 20 bytes, a later one 36.
ExactBlock MakeRsdp(const RsdpFields &Fields);

// Stores Value at Offset of Block, byte by byte in little-endian order.
template <typename T>
void Store(ExactBlock &Block, size_t Offset, T Value) {
  std::memcpy(Block.Data() + Offset, &Value, sizeof(Value));
}
