// AcpiCapture against a firmware built from the fuzzer's input. Besides the
// sanitizers' findings, a run fails wherever it parts from the model
// (model/Capture.h): a line of the screen, the status, a file's bytes (and
// acpidump.txt read back as acpixtract reads it; the parts of the state's
// files by model/State.h), a file no line names, a walk through the
// variables' names that stops before its end, a file that failed left
// behind, one made twice or never, an earlier folder or file touched, a
// file closed without a flush or written after a failure, and a handle or
// pool memory left behind.
#include <cstring>
#include <map>

#include "tests/fuzz/FuzzFirmware.h"
#include "tests/fuzz/model/Capture.h"
#include "tests/fuzz/model/Compare.h"
#include "tests/host/TestSupport.h"

namespace {

// The finding's words for a file whose bytes are not the model's, by name.
std::string WrongFile(const std::string &Name) {
  if (Name == "acpidump.txt") return "acpidump.txt is not the model's";
  if (Name == "firmware.txt") return "firmware.txt is not the model's";
  if (Name == "fdt.dtb") return "fdt.dtb is not the device tree";
  if (Name == "memmap.txt" || Name == "memattr.txt") return Name + " is not the kernel's lines";
  if (Name.rfind("tpm-", 0) == 0) return Name + " is not the TPM's";
  if (Name == "secureboot.txt" || Name.find(".esl") != std::string::npos) {
    return Name + " is not the variables'";
  }
  if (Name == "boot.txt") return "boot.txt is not the boot entries'";
  if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".bin") == 0) {
    return "an SMBIOS file is not dmidecode's dump";
  }
  return "a table's file is not its bytes";
}

// The finding's words for lines that are not the model's, by the first
// line expected that is not there: one fault of a kind of line counts once.
std::string WrongLines(const std::string &Line) {
  auto Starts = [&Line](const char *Start) { return Line.rfind(Start, 0) == 0; };
  const char *Kind = Line.empty()                                    ? "a line too many"
                     : Starts("RSDP ")                               ? "a root pointer's line"
                     : Line.find("no checksum") != std::string::npos ? "a FACS line"
                     : Starts("SMBIOS ")                             ? "an SMBIOS line"
                     : Starts("FDT ")                                ? "the device tree's line"
                     : Starts("AcpiCapture: cannot write") ? "a failed file's or folder's line"
                     : Starts("AcpiCapture: cannot read the memory map") ? "the memory map's line"
                     : Starts("Memory map") ? "the memory map's line"
                     : Starts("Memory attributes") ? "the memory attributes table's line"
                     : Starts("TPM") ? "a TPM line"
                     : Starts("Secure Boot") ? "a Secure Boot line"
                     : Starts("Boot entries") ? "the boot entries' line"
                     : Starts("AcpiCapture: ") ? "a line of AcpiCapture's own"
                                               : "a table's line";
  return std::string("the capture's lines are not the model's: ") + Kind;
}

bool StartsWith(const std::vector<UINT8> &Bytes, const std::vector<UINT8> &Prefix) {
  return Prefix.size() <= Bytes.size() && std::equal(Prefix.begin(), Prefix.end(), Bytes.begin());
}

// acpidump.txt read back as acpixtract reads it gives the tables it holds.
void CheckDumpSplits(const CAPTURE_MODEL &Model, const std::vector<UINT8> &Content) {
  std::vector<DUMPED_TABLE> Dumped;
  std::string Problem;
  bool Split = SplitAcpiDump(std::string(Content.begin(), Content.end()), Dumped, Problem);
  std::vector<const MODEL_TABLE *> Expected;
  for (const MODEL_TABLE &Table : Model.Tables) {
    if (Table.Saved() && Table.InDump()) Expected.push_back(&Table);
  }
  bool Same = Split && Dumped.size() == Expected.size();
  for (size_t Index = 0; Same && Index < Dumped.size(); Index++) {
    const MODEL_TABLE &Table = *Expected[Index];
    Same = Dumped[Index].Signature == (Table.Kind == MODEL_RSDP ? "RSD " : Table.Signature) &&
           Dumped[Index].Address == Table.Address && Dumped[Index].Bytes == Table.Bytes;
  }
  FuzzFirmware::Require(Same, "acpidump.txt does not split back into its tables", Problem);
}

void CheckFiles(const FuzzFirmware &World, const CAPTURE_MODEL &Model,
                const CAPTURE_RESULT &Expected, const std::string &Console) {
  const FakeVolume &Volume = World.Volume;
  std::map<std::u16string, const EXPECTED_FILE *> ByPath;
  for (const EXPECTED_FILE &File : Model.Files) {
    ByPath[Model.Folder + u"\\" + Wide(File.Name)] = &File;
  }
  if (Expected.Folder.Made) {
    FuzzFirmware::Require(Expected.Folder.Path == Model.Folder,
                          "the folder is not the first free \\acpi\\N",
                          Narrow(Expected.Folder.Path));
  }
  std::map<std::u16string, int> Made;
  for (const FILE_SAVE &Save : Expected.Saves) {
    for (const std::string &Problem : Save.Problems) {
      FuzzFirmware::Require(false, Problem, Narrow(Save.Path));
    }
    FuzzFirmware::Require(++Made[Save.Path] == 1, "a file created twice in one run",
                          Narrow(Save.Path));
    auto File = ByPath.find(Save.Path);
    FuzzFirmware::Require(File != ByPath.end(), "a file the model does not expect",
                          Narrow(Save.Path));
    if (File == ByPath.end()) continue;
    auto Content = Volume.Files.find(Save.Path);
    const EXPECTED_FILE &Want = *File->second;
    FuzzFirmware::Require(Want.NamedBy.empty() || Console.find(Want.NamedBy) != std::string::npos,
                          "a file no line names is made", Narrow(Save.Path));
    if (!Save.Failed()) {
      std::string Problem;
      if (Content == Volume.Files.end()) {
        Problem = "missing";
      } else if (Want.Check) {
        Problem = Want.Check(Content->second, Console);
      } else if (Want.ByLines) {
        std::string Wrong;
        if (!SameLines(std::string(Want.Bytes.begin(), Want.Bytes.end()),
                       std::string(Content->second.begin(), Content->second.end()), Wrong,
                       Problem)) {
          Problem += "\n  " + Narrow(Save.Path);
        }
      } else if (Content->second != Want.Bytes) {
        Problem = ByteDifference(Want.Bytes, Content->second);
      }
      FuzzFirmware::Require(Problem.empty(), WrongFile(Want.Name), Problem);
      if (Problem.empty() && Want.Name == "acpidump.txt") CheckDumpSplits(Model, Content->second);
    } else if (Save.Gone || !Save.Opened) {
      FuzzFirmware::Require(Content == Volume.Files.end(), "a failed file is left behind",
                            Narrow(Save.Path));
    } else if (Content != Volume.Files.end() && !Want.Check && !Want.ByLines) {
      // The volume would not delete it: what it holds is what was written.
      FuzzFirmware::Require(StartsWith(Want.Bytes, Content->second),
                            "a failed file holds what it should not", Narrow(Save.Path));
    }
  }
  if (Expected.Folder.Made) {
    for (const auto &[Path, File] : ByPath) {
      bool Named = File->NamedBy.empty() || Console.find(File->NamedBy) != std::string::npos;
      FuzzFirmware::Require(!Named || Made.count(Path) != 0,
                            "a file the model expects is never made", Narrow(Path));
    }
  }
  // What was there before stays as it was; new are only \acpi and the folder.
  for (const auto &[Path, Bytes] : World.OldFiles) {
    auto Now = Volume.Files.find(Path);
    FuzzFirmware::Require(Now != Volume.Files.end() && Now->second == Bytes,
                          "an earlier file is changed", Narrow(Path));
  }
  for (const std::u16string &Folder : World.OldFolders) {
    FuzzFirmware::Require(Volume.Folders.count(Folder) != 0, "an earlier folder is gone",
                          Narrow(Folder));
  }
  for (const auto &[Path, Bytes] : Volume.Files) {
    FuzzFirmware::Require(World.OldFiles.count(Path) != 0 || ByPath.count(Path) != 0,
                          "a file outside the capture's folder", Narrow(Path));
  }
  for (const std::u16string &Folder : Volume.Folders) {
    FuzzFirmware::Require(
        World.OldFolders.count(Folder) != 0 || Folder == u"acpi" || Folder == Model.Folder,
        "a folder the capture should not make", Narrow(Folder));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  FuzzFirmware World(Data, Size);
  MEMORY_MODEL Memory;
  Memory.Backed = [&World](UINT64 Address, UINT64 Length) { return World.Mapped(Address, Length); };
  if (World.GivesNoMap()) {
    // Without a map the capture reads wherever the tables lead: the run is
    // made only where the world backs all of that.
    Memory.State = MAP_NONE;
    ExpectedCapture(World, Memory, {});
    if (Memory.Unknowable) return 0;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (!World.Run(
          [&] { Status = CaptureMain(World.Firmware.ImageHandle, &World.Firmware.SystemTable); })) {
    return 0;
  }
  World.Ran();

  MAP_OUTCOME Map = TakeMemoryMap(World.ServiceCalls);
  Memory.State = Map.State;
  Memory.Regions = Map.Regions;
  Memory.Unknowable = false;
  CAPTURE_MODEL Model = ExpectedCapture(World, Memory, Map);
  // Page 0, which the world cannot map, is all the model may have wanted.
  if (Memory.Unknowable) return 0;
  CAPTURE_RESULT Expected = ExpectedResult(Model, Map, World);
  std::string Console = Shown(World.Firmware.Output());
  FuzzFirmware::Require(Map.State == MAP_KEPT || !MapToKeep(World, Map),
                        "a memory map to keep is not kept");
  std::string Wrong, Difference;
  FuzzFirmware::Require(SameLines(Expected.Console, Console, Wrong, Difference), WrongLines(Wrong),
                        Difference);
  FuzzFirmware::Require(!Model.Services.WalkStoppedEarly,
                        "the walk through the variables' names stops before their end");
  FuzzFirmware::Require(
      Status == Expected.Status, "the capture's status is not the model's",
      Format("0x%llX, expected 0x%llX", StatusValue(Status), StatusValue(Expected.Status)));
  bool Saves = Map.State != MAP_UNREADABLE && !Model.OutOfMemory && !Model.NothingPublished &&
               !Model.NothingReadable;
  FuzzFirmware::Require(Saves || World.Volume.Log.empty(),
                        "the volume is used though nothing is saved");
  CheckFiles(World, Model, Expected, Console);
  return 0;
}
