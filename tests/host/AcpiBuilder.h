// Builds ACPI tables for the host tests, each in a block of exactly its own
// size, placed as the test asks.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "acpi/Acpi.h"
#include "tests/host/ExactBlock.h"

struct RsdpFields {
  std::string Signature = "RSD PTR ";
  std::string OemId = "BOCHS ";
  UINT8 Revision = 2;
  UINT32 RsdtAddress = 0x7FE14A0;
  UINT32 Length = sizeof(ACPI_RSDP);
  UINT64 XsdtAddress = 0;
};

// A revision-0 pointer (Revision below 2) takes 20 bytes, a later one 36.
ExactBlock MakeRsdp(const RsdpFields &Fields, BlockPlace Place = {});

// Stores Value at Offset of Block, byte by byte in little-endian order.
template <typename T>
void Store(ExactBlock &Block, size_t Offset, T Value) {
  std::memcpy(Block.Data() + Offset, &Value, sizeof(Value));
}

// A table with a 36-byte header: Signature (its first four bytes, zeros
// allowed), Length in its header, filler bytes behind the header and a valid
// checksum. The block holds Length bytes, and the header at the least.
ExactBlock MakeTable(const std::string &Signature, UINT32 Length, UINT8 Filler = 0x5A,
                     BlockPlace Place = {});

// A DSDT below 4 GiB, where a FADT's 32-bit DSDT field can point to it.
ExactBlock MakeDsdt(UINT32 Length, UINT8 Filler = 0x5A, size_t Offset = 0);

// An XSDT listing Entries, with Tail bytes behind the last one. LengthField,
// when given, replaces the length its header states.
ExactBlock MakeXsdt(const std::vector<unsigned long long> &Entries, size_t Tail = 0, long long LengthField = -1,
                    BlockPlace Place = {});

// A FADT of Length bytes (ACPI 6 makes it 276; ACPI 1.0 made it 116) with
// its DSDT and, where Length holds it, its X_DSDT field.
ExactBlock MakeFadt(UINT32 Dsdt, UINT64 XDsdt = 0, UINT32 Length = 276, BlockPlace Place = {});

// Addresses where no table can be: 0, and on IA32 some at or above 4 GiB,
// with the address of Alias in their low 32 bits so that following them shows.
std::vector<unsigned long long> UnreachableAddresses(const ExactBlock &Alias);

// Where a block lies, as a table holds it.
inline UINT64 AddressOf(const ExactBlock &Block) { return (UINTN)Block.Data(); }
// A block's bytes, as a saved file holds them.
inline std::vector<UINT8> Bytes(const ExactBlock &Block) {
  return {Block.Data(), Block.Data() + Block.Size()};
}
// The same for a 32-bit field; the block must lie below 4 GiB.
UINT32 Address32(const ExactBlock &Block);

// An RSDT listing Entries, 32 bits each; below 4 GiB unless Place says
// otherwise.
ExactBlock MakeRsdt(const std::vector<UINT32> &Entries, BlockPlace Place = {.Below4GiB = true});

// A FACS: signature, Length in its header (64 at the least for a valid one)
// and filler behind, no checksum. The block holds Length bytes, and its
// first 8 at the least.
ExactBlock MakeFacs(UINT32 Length, BlockPlace Place = {.Below4GiB = true});

// A FADT naming both DSDTs and both FACS fields, Length 276.
ExactBlock MakeFullFadt(UINT32 Dsdt, UINT64 XDsdt, UINT32 Facs, UINT64 XFacs,
                        BlockPlace Place = {});
