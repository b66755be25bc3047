/*
 * Lays out ACPI structures byte by byte at fixed offsets in blocks sized to fit them. MakeTable
 * writes the common header, filler and checksum, and the DSDT, XSDT, FADT and RSDT makers store
 * their own fields over its result; the RSDP and FACS have other layouts and are built directly.
 * The RSDT and FADT makers set the checksum again after their stores, since each store changes the
 * sum.
 */
#include "tests/host/AcpiBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>

ExactBlock MakeRsdp(const RsdpFields &Fields, BlockPlace Place) {
  bool Extended = Fields.Revision >= 2;
  // The 20-byte form ends before Length and XsdtAddress, so those two fields are ignored below
  // revision 2.
  ExactBlock Block(Extended ? 36 : 20, Place);
  std::memcpy(Block.Data(), Fields.Signature.data(), std::min<size_t>(8, Fields.Signature.size()));
  std::memcpy(Block.Data() + 9, Fields.OemId.data(), std::min<size_t>(6, Fields.OemId.size()));
  Store<UINT8>(Block, 15, Fields.Revision);
  Store<UINT32>(Block, 16, Fields.RsdtAddress);
  if (Extended) {
    Store<UINT32>(Block, 20, Fields.Length);
    Store<unsigned long long>(Block, 24, Fields.XsdtAddress);
  }
  return Block;
}

namespace {

// Sum includes the old checksum byte, so subtracting it brings the total to 0 modulo 256 and the
// call can be repeated after further stores. With an old byte of 0 and a sum of 0x34, the byte
// becomes 0xCC.
void SetChecksum(ExactBlock &Block, size_t Length) {
  UINT8 Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) Sum += Block.Data()[Index];
  Block.Data()[9] = (UINT8)(Block.Data()[9] - Sum);
}

}  // namespace

ExactBlock MakeTable(const std::string &Signature, UINT32 Length, UINT8 Filler, BlockPlace Place) {
  // A Length of 20 still gets a 36-byte block, so the header writes below stay inside it, while
  // the header states 20.
  ExactBlock Block(std::max<size_t>(Length, 36), Place);
  std::memcpy(Block.Data(), Signature.data(), std::min<size_t>(4, Signature.size()));
  Store<UINT32>(Block, 4, Length);
  Store<UINT8>(Block, 8, 2);
  std::memcpy(Block.Data() + 10, "BOCHS BXPC    ", 14);
  // The filler counts up and wraps at 256, so shifted or misplaced bytes show; with 0x5A the first
  // one is 0x7E.
  for (size_t Index = 36; Index < Block.Size(); Index++) Block.Data()[Index] = (UINT8)(Filler + Index);
  SetChecksum(Block, std::min<size_t>(Length, Block.Size()));
  return Block;
}

ExactBlock MakeDsdt(UINT32 Length, UINT8 Filler, size_t Offset) {
  return MakeTable("DSDT", Length, Filler, {.Below4GiB = true, .Offset = Offset});
}

ExactBlock MakeXsdt(const std::vector<unsigned long long> &Entries, size_t Tail, long long LengthField,
                    BlockPlace Place) {
  // Two entries and a Tail of 3 give 36 + 16 + 3 = 55 bytes.
  UINT32 Length = (UINT32)(36 + 8 * Entries.size() + Tail);
  ExactBlock Block = MakeTable("XSDT", Length, 0x5A, Place);
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    Store<unsigned long long>(Block, 36 + 8 * Index, Entries[Index]);
  }
  // Only the stated length changes, not the block's size, so the two can disagree; 0 is a valid
  // replacement.
  if (LengthField >= 0) Store<UINT32>(Block, 4, (UINT32)LengthField);
  return Block;
}

ExactBlock MakeFadt(UINT32 Dsdt, UINT64 XDsdt, UINT32 Length, BlockPlace Place) {
  ExactBlock Block = MakeTable("FACP", Length, 0, Place);
  std::memset(Block.Data() + 36, 0, Block.Size() - 36);
  // Each field is stored only if it fits whole: 116 bytes hold the field at 40 but not the one at
  // 140.
  if (Length >= 44) Store<UINT32>(Block, 40, Dsdt);
  if (Length >= 148) Store<unsigned long long>(Block, 140, XDsdt);
  SetChecksum(Block, Length);
  return Block;
}

UINT32 Address32(const ExactBlock &Block) {
  UINT64 Address = AddressOf(Block);
  // The expectation records a failure without stopping, and the low 32 bits are still returned.
  EXPECT_LT(Address, 0x100000000ULL) << "a 32-bit field cannot point to this block";
  return (UINT32)Address;
}

std::vector<unsigned long long> UnreachableAddresses(const ExactBlock &Alias) {
  std::vector<unsigned long long> Addresses = {0};
  if (sizeof(UINTN) == 4) {
    // Cutting this to 32 bits gives the address of Alias: 0x107FE1000 would become 0x07FE1000.
    Addresses.push_back(0x100000000ULL | AddressOf(Alias));
    Addresses.push_back(0xFFFFFFFF00000000ULL | AddressOf(Alias));
  }
  return Addresses;
}

ExactBlock MakeRsdt(const std::vector<UINT32> &Entries, BlockPlace Place) {
  ExactBlock Block = MakeTable("RSDT", (UINT32)(36 + 4 * Entries.size()), 0, Place);
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    Store<UINT32>(Block, 36 + 4 * Index, Entries[Index]);
  }
  SetChecksum(Block, Block.Size());
  return Block;
}

ExactBlock MakeFacs(UINT32 Length, BlockPlace Place) {
  // Eight bytes are the least that hold the signature and the length field.
  ExactBlock Block(std::max<size_t>(Length, 8), Place);
  std::memcpy(Block.Data(), "FACS", 4);
  Store<UINT32>(Block, 4, Length);
  for (size_t Index = 8; Index < Block.Size(); Index++) Block.Data()[Index] = (UINT8)(0xC0 + Index);
  return Block;
}

ExactBlock MakeFullFadt(UINT32 Dsdt, UINT64 XDsdt, UINT32 Facs, UINT64 XFacs, BlockPlace Place) {
  ExactBlock Block = MakeFadt(Dsdt, XDsdt, 276, Place);
  Store<UINT32>(Block, 36, Facs);
  Store<unsigned long long>(Block, 132, XFacs);
  SetChecksum(Block, Block.Size());
  return Block;
}
