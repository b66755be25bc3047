// AcpiReport against a firmware built from the fuzzer's input. Besides the
// sanitizers' findings, a run fails wherever it parts from the model
// (model/Report.h): a line of the screen, the exit status, dsdt.aml, which
// ends up holding the last DSDT saved, or its old bytes, or nothing after a
// failed save, any other file or folder touched, a file closed without a
// flush or written after a failure, and a handle or pool memory left behind.
#include "tests/fuzz/FuzzFirmware.h"
#include "tests/fuzz/model/Capture.h"
#include "tests/fuzz/model/Compare.h"
#include "tests/fuzz/model/Report.h"
#include "tests/fuzz/model/VolumeLog.h"
#include "tests/host/TestSupport.h"

namespace {

const std::u16string DSDT_FILE = u"dsdt.aml";

// What dsdt.aml holds after the saves; not known once a failed one could
// not be deleted.
struct DSDT_FILE_STATE {
  bool Known = true;
  bool Exists;
  std::vector<UINT8> Bytes;
};

// The finding's words for lines that are not the model's, by the first
// line expected that is not there.
std::string WrongLines(const std::string &Line) {
  auto Starts = [&Line](const char *Start) { return Line.rfind(Start, 0) == 0; };
  const char *Kind =
      Line.empty()                                                         ? "a line too many"
      : Starts("Found table:") || Starts("ROOT SYSTEM")                    ? "an entry's line"
      : Starts("Sign [") || Starts("length [") || Starts("Counter [")      ? "the XSDT's lines"
      : Starts("DSDT table")                                               ? "a DSDT's line"
      : Starts("Memory map error")                                         ? "the memory map's line"
      : Line.find(" error ") != std::string::npos || Starts("Cannot find") ? "a failed save's line"
      : Line.find(": [") != std::string::npos                              ? "an XSDT entry's line"
                                              : "a root pointer's lines";
  return std::string("the report's lines are not the model's: ") + Kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  FuzzFirmware World(Data, Size);
  MEMORY_MODEL Memory;
  Memory.Backed = [&World](UINT64 Address, UINT64 Length) { return World.Mapped(Address, Length); };
  if (World.GivesNoMap()) {
    // Without a map the report reads wherever the tables lead: the run is
    // made only where the world backs all of that.
    Memory.State = MAP_NONE;
    ExpectedReport(Memory, World.Firmware.SystemTable);
    if (Memory.Unknowable) return 0;
  }
  int Status = 0;
  if (!World.Run([&] { Status = ReportMain(0, nullptr); })) return 0;
  World.Ran();

  MAP_OUTCOME Map = TakeMemoryMap(World.ServiceCalls);
  Memory.State = Map.State;
  Memory.Regions = Map.Regions;
  Memory.Unknowable = false;
  REPORT_MODEL Report = ExpectedReport(Memory, World.Firmware.SystemTable);
  if (Memory.Unknowable) return 0;

  const VOLUME_LOG &Log = World.Volume.Log;
  std::vector<size_t> Openings = VolumeOpenings(Log);
  size_t Opening = 0;
  // A map that could not be kept: its line, and its status for the run's.
  std::u16string Expected;
  EFI_STATUS First = EFI_SUCCESS;
  if (Map.State == MAP_UNREADABLE) {
    Expected = Wide(Format("Memory map error 0x%llX \r\n", StatusValue(Map.Status)));
    First = Map.Status;
  }
  FuzzFirmware::Require(Map.State == MAP_KEPT || !MapToKeep(World, Map),
                        "a memory map to keep is not kept");
  DSDT_FILE_STATE File;
  auto Old = World.OldFiles.find(DSDT_FILE);
  File.Exists = Old != World.OldFiles.end();
  if (File.Exists) File.Bytes = Old->second;
  for (const REPORT_MODEL::PIECE &Piece : Report.Pieces) {
    Expected += Piece.Lines;
    if (!Piece.Saves) continue;
    EFI_STATUS Saved = EFI_SUCCESS;
    const char *Line = "";
    if (!World.VolumeFound()) {
      Saved = EFI_NOT_FOUND;
      Line = "Cannot find EFI_SIMPLE_FILE_SYSTEM_PROTOCOL \r\n";
    } else if (Opening == Openings.size()) {
      FuzzFirmware::Require(false, "a DSDT save never opens the volume");
      return 0;
    } else if (EFI_ERROR(Log[Openings[Opening]].Status)) {
      Saved = Log[Openings[Opening++]].Status;
      Line = "OpenVolume error \r\n";
    } else {
      size_t Start = Openings[Opening++];
      std::vector<FILE_SAVE> Saves =
          FileSaves(Log, Start, Opening < Openings.size() ? Openings[Opening] : Log.size());
      FuzzFirmware::Require(Saves.size() == 1 && Saves[0].Path == DSDT_FILE,
                            "a DSDT save makes no dsdt.aml, or more than it");
      if (Saves.size() != 1) return 0;
      const FILE_SAVE &Save = Saves[0];
      for (const std::string &Problem : Save.Problems) {
        FuzzFirmware::Require(false, Problem, "dsdt.aml");
      }
      Saved = Save.Status;
      if (!Save.Opened) {
        Line = "Open error \r\n";
      } else if (Save.Failed()) {
        Line = "Write error \r\n";
        File.Known &= Save.Gone;
        File.Exists = false;
      } else {
        File = {true, true, Piece.Dsdt};
      }
    }
    Expected += Wide(Line);
    if (!EFI_ERROR(First)) First = Saved;
  }
  FuzzFirmware::Require(Opening == Openings.size(), "the volume is opened with no DSDT to save");

  std::u16string Console = World.Firmware.Output();
  FuzzFirmware::Require(Console == Expected,
                        WrongLines(FirstWrongLine(Shown(Expected), Shown(Console))),
                        LineDifference(Shown(Expected), Shown(Console)));
  FuzzFirmware::Require(Status == (int)First, "the report's status is not the model's",
                        Format("%d, expected %d", Status, (int)First));
  const FakeVolume &Volume = World.Volume;
  auto Now = Volume.Files.find(DSDT_FILE);
  if (File.Known && File.Exists) {
    FuzzFirmware::Require(
        Now != Volume.Files.end() && Now->second == File.Bytes,
        "dsdt.aml is not the last DSDT saved, nor its old bytes",
        Now == Volume.Files.end() ? "missing" : ByteDifference(File.Bytes, Now->second));
  } else if (File.Known) {
    FuzzFirmware::Require(Now == Volume.Files.end(), "a dsdt.aml is left where none should be");
  }
  for (const auto &[Path, Bytes] : Volume.Files) {
    auto Before = World.OldFiles.find(Path);
    FuzzFirmware::Require(
        Path == DSDT_FILE || (Before != World.OldFiles.end() && Before->second == Bytes),
        "the report touches a file besides dsdt.aml", Narrow(Path));
  }
  FuzzFirmware::Require(Volume.Folders == World.OldFolders, "the report touches a folder");
  return 0;
}
