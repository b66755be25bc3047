// AcpiReport against a firmware built from the fuzzer's input. Besides the
// sanitizers' findings, a run fails when a file handle or pool memory is
// left behind, or when dsdt.aml ends up holding anything but its old bytes
// or a whole DSDT the report named.
#include <cstring>

#include "acpi/Acpi.h"
#include "tests/fuzz/FuzzFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr char DSDT_LINE[] = "DSDT table @[";

// Whether Content is the whole DSDT at one of the addresses the report gave.
bool IsNamedDsdt(const FuzzFirmware &World, const std::string &Console,
                 const std::vector<UINT8> &Content) {
  for (size_t At = Console.find(DSDT_LINE); At != std::string::npos;
       At = Console.find(DSDT_LINE, At + 1)) {
    UINT64 Address = std::strtoull(Console.c_str() + At + sizeof(DSDT_LINE) - 1, nullptr, 16);
    if (Content.size() < sizeof(ACPI_DESCRIPTION_HEADER) || !World.Mapped(Address, Content.size())) {
      continue;
    }
    const auto *Bytes = (const UINT8 *)(UINTN)Address;
    UINT32 Length;
    std::memcpy(&Length, Bytes + OFFSET_OF(ACPI_DESCRIPTION_HEADER, Length), sizeof(Length));
    if (std::memcmp(Bytes, "DSDT", 4) == 0 && Length == Content.size() &&
        std::memcmp(Bytes, Content.data(), Content.size()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  FuzzFirmware World(Data, Size);
  int Status = 0;
  if (!World.Run([&] { Status = ReportMain(0, nullptr); })) return 0;
  World.Ran();
  FuzzFirmware::Require(Status == 0, "AcpiReport ended with a status");
  auto Dsdt = World.Volume.Files.find(u"dsdt.aml");
  if (Dsdt != World.Volume.Files.end() && !(World.HadOldDsdt && Dsdt->second == World.OldDsdt)) {
    FuzzFirmware::Require(IsNamedDsdt(World, ConsoleText(World.Firmware), Dsdt->second),
                          "dsdt.aml holds neither its old bytes nor a whole DSDT of the report");
  }
  return 0;
}
