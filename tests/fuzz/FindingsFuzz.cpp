// The findings on the tables a capture collects from a fake firmware built
// from the fuzzer's input, worked out twice: with the memory map as the
// input gives it and in the reverse order. Besides the sanitizers'
// findings, and a fault on any read of memory the map does not make
// readable, a run fails when the two differ, or when the count the
// findings give is not the number of lines they write.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture/Findings.h"
#include "capture/TableList.h"
#include "firmware/File.h"
#include "firmware/MemoryMap.h"
#include "tests/fuzz/FuzzFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

// The findings' text and count, with the memory map as the firmware gives
// it at the time; Collected is false when the tables could not all be
// collected. Made before a run, which may be abandoned halfway.
struct WORKED_OUT {
  bool Collected = false;
  UINTN Count = 0;
  std::string Text;
  std::vector<UINT8> Buffer = std::vector<UINT8>(OUTPUT_BUFFER_SIZE);
};

// The text the findings' file takes.
std::string *gWritten;

EFI_STATUS EFIAPI Keep(EFI_FILE_PROTOCOL *, UINTN *BufferSize, const VOID *Buffer) {
  gWritten->append(static_cast<const char *>(Buffer), *BufferSize);
  return EFI_SUCCESS;
}

VOID WorkOut(WORKED_OUT &Result) {
  LoadMemoryMap();
  TABLE_LIST List;
  Result.Collected = CollectTables(List) == EFI_SUCCESS;
  if (Result.Collected) {
    Result.Count = WorkOutFindings(List, nullptr);
    EFI_FILE_PROTOCOL File = {};
    File.Write = Keep;
    gWritten = &Result.Text;
    OUTPUT_BUFFER Output = {{&File, EFI_SUCCESS}, Result.Buffer.data(), 0};
    UINTN Written = WorkOutFindings(List, &Output);
    FlushOutput(Output);
    FuzzFirmware::Require(Written == Result.Count, "findings counted otherwise than written");
  }
  FreeTableList(List);
  FreeMemoryMap();
}

// The map the fake firmware gives, region by region.
std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap(FakeFirmware &Firmware) {
  UINTN Size = 0, Key, DescriptorSize;
  UINT32 Version;
  Firmware.BootServices.GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  std::vector<UINT8> Bytes(Size);
  Firmware.BootServices.GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Bytes.data()),
                                     &Key, &DescriptorSize, &Version);
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions(Size / DescriptorSize);
  for (size_t Index = 0; Index < Regions.size(); Index++) {
    std::memcpy(&Regions[Index], Bytes.data() + Index * DescriptorSize, sizeof(Regions[Index]));
  }
  return Regions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  FuzzFirmware World(Data, Size);
  WORKED_OUT AsGiven, Reversed;
  if (!World.Run([&] { WorkOut(AsGiven); })) return 0;
  std::vector<EFI_MEMORY_DESCRIPTOR> Regions = MemoryMap(World.Firmware);
  std::reverse(Regions.begin(), Regions.end());
  World.Firmware.SetMemoryMap(Regions);
  if (!World.Run([&] { WorkOut(Reversed); })) return 0;
  FuzzFirmware::Require(AsGiven.Collected == Reversed.Collected && AsGiven.Text == Reversed.Text,
                        "findings that depend on the order of the memory map",
                        "\n" + AsGiven.Text + "reversed:\n" + Reversed.Text);
  FuzzFirmware::Require(
      (UINTN)std::count(AsGiven.Text.begin(), AsGiven.Text.end(), '\n') == AsGiven.Count,
      "a finding that is not one line", AsGiven.Text);
  return 0;
}
