// AcpiReport against a firmware built from the fuzzer's input. Besides the
// sanitizers' findings, a run fails when a file handle or pool memory is
// left behind, when dsdt.aml ends up holding anything but its old bytes or
// a whole DSDT the report named, or when the exit status is not 0 exactly
// when the report says dsdt.aml could not be saved.
#include <cstring>

#include "acpi/Acpi.h"
#include "tests/fuzz/FuzzFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr char DSDT_LINE[] = "DSDT table @[";
// The lines that say dsdt.aml could not be saved, which the status must
// tell as well.
constexpr const char *SAVE_FAILURES[] = {"Cannot find EFI_SIMPLE_FILE_SYSTEM_PROTOCOL",
                                         "OpenVolume error", "Open error", "Write error"};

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

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  FuzzFirmware World(Data, Size);
  int Status = 0;
  if (!World.Run([&] { Status = ReportMain(0, nullptr); })) return 0;
  World.Ran();
  std::string Console = ConsoleText(World.Firmware);
  bool SaveFailed = false;
  for (const char *Line : SAVE_FAILURES) SaveFailed |= Console.find(Line) != std::string::npos;
  FuzzFirmware::Require((Status != 0) == SaveFailed, "AcpiReport's status and its lines disagree",
                        std::to_string(Status));
  auto Dsdt = World.Volume.Files.find(u"dsdt.aml");
  if (Dsdt != World.Volume.Files.end() && !(World.HadOldDsdt && Dsdt->second == World.OldDsdt)) {
    FuzzFirmware::Require(IsNamedDsdt(World, Console, Dsdt->second),
                          "dsdt.aml holds neither its old bytes nor a whole DSDT of the report");
  }
  return 0;
}
