/*
 * Builds the expected outcome of a whole run in two stages. ExpectedCapture gathers tables, state
 * parts, files and the folder name from the world, its memory and the map's outcome.
 * ExpectedResult then takes that model and the volume's log and works out the console text and
 * status. Its checks run in a fixed order, and each failure that ends the run returns before the
 * later ones are looked at.
 */
#include "tests/fuzz/model/Capture.h"

#include "tests/fuzz/model/Text.h"

namespace {

constexpr const char *DUMP_NAME = "acpidump.txt";
constexpr const char *FIRMWARE_TEXT_NAME = "firmware.txt";
constexpr const char *NOTHING_SAVED = "; nothing saved.\r\n";
constexpr const char *OUT_OF_MEMORY = "AcpiCapture: out of memory";

// A file and a folder block a name alike.
bool Names(const std::map<std::u16string, std::vector<UINT8>> &Files,
           const std::set<std::u16string> &Folders, const std::u16string &Path) {
  return Files.count(Path) != 0 || Folders.count(Path) != 0;
}

}  // namespace

FIRMWARE_FACTS FactsOf(const FuzzFirmware &World) {
  const FakeFirmware &Firmware = World.Firmware;
  FIRMWARE_FACTS Facts{};
  // The pointer leads into World's own string, so World must outlive the facts.
  Facts.Vendor = World.HasVendor ? World.Vendor.c_str() : nullptr;
  Facts.FirmwareRevision = Firmware.SystemTable.FirmwareRevision;
  Facts.UefiRevision = Firmware.SystemTable.Hdr.Revision;
  Facts.HasClock =
      Firmware.SystemTable.RuntimeServices != nullptr && !EFI_ERROR(Firmware.TimeStatus);
  Facts.Time = Firmware.Time;
  Facts.Entries = World.Entries;
  return Facts;
}

CAPTURE_MODEL ExpectedCapture(const FuzzFirmware &World, const MEMORY_MODEL &Memory,
                              const MAP_OUTCOME &Map) {
  CAPTURE_MODEL Model;
  Model.Tables = CapturedTables(Memory, World.Entries);
  Model.Published = PublishedTables(Memory, World.Entries);
  // A table that was found but could not be read still counts as published; only a saved one
  // counts as readable. That separates the two failures set below.
  bool Published = !Model.Tables.empty();
  bool Readable = false;
  bool Dumped = false;
  for (const MODEL_TABLE &Table : Model.Tables) {
    Readable |= Table.Saved();
    // Narrower than Readable: if the only saved table is an MSDM, the run succeeds but makes no
    // acpidump.txt.
    Dumped |= Table.Saved() && Table.InDump();
  }
  for (const MODEL_PUBLISHED &Table : Model.Published) {
    Published |= Table.Present;
    Readable |= Table.Saved();
  }
  Model.NothingPublished = !Published;
  Model.NothingReadable = Published && !Readable;
  Model.Services = TakeServices(World);
  // The table list's memory, or the output's, is the run's; a part's own
  // costs that part alone.
  // The output is allocated only where something is published.
  Model.OutOfMemory = Map.OtherAllocationFailed &&
                      (Model.Services.TablesOutOfMemory ||
                       (Published && Model.Services.LastPoolFailed));
  // The order of these calls sets the order of the parts' lines on the screen, in firmware.txt and
  // among the files.
  Model.Parts.push_back(MemoryPart(World, Memory, Map));
  Model.Parts.push_back(TpmPart(World, Memory, Model.Services));
  Model.Parts.push_back(SecureBootPart(World, Model.Services));
  Model.Parts.push_back(BootPart(World, Model.Services));

  // The dump takes the first place in the list and is not counted as a table; its tables follow as
  // files that are.
  if (Dumped) Model.Files.push_back({DUMP_NAME, {}, false});
  std::string Dump = AcpiDumpText(Model.Tables);
  if (Dumped) Model.Files.back().Bytes.assign(Dump.begin(), Dump.end());
  for (const MODEL_TABLE &Table : Model.Tables) {
    if (Table.Saved()) Model.Files.push_back({Table.FileName, Table.Bytes, true});
  }
  for (const MODEL_PUBLISHED &Table : Model.Published) {
    if (Table.Saved()) Model.Files.push_back({Table.FileName(), Table.File(), true});
  }
  std::string StateText;
  for (const STATE_PART &Part : Model.Parts) {
    Model.Files.insert(Model.Files.end(), Part.Files.begin(), Part.Files.end());
    StateText += Part.FirmwareLines;
  }
  // Comes last because it needs the lines every part adds to StateText.
  std::string Text = FirmwareText(FactsOf(World), Model.Published, StateText);
  Model.Files.push_back({FIRMWARE_TEXT_NAME, std::vector<UINT8>(Text.begin(), Text.end())});
  Model.Files.back().ByLines = true;

  // With acpi\1 and acpi\2 taken, the folder is acpi\3. A gap is used as well: if only acpi\2
  // exists, the result is acpi\1.
  for (UINT32 Number = 1;; Number++) {
    std::u16string Folder = u"acpi\\" + Wide(std::to_string(Number));
    if (!Names(World.OldFiles, World.OldFolders, Folder)) {
      Model.Folder = Folder;
      break;
    }
  }
  return Model;
}

std::string CAPTURE_MODEL::Lines(bool Saving) const {
  std::string Lines;
  // Seen when the firmware publishes something other than ACPI tables; with nothing published at
  // all, ExpectedResult ends the run before it asks for these lines.
  if (Tables.empty()) Lines += "AcpiCapture: the firmware publishes no ACPI tables.\r\n";
  for (const MODEL_TABLE &Table : Tables) Lines += TableLine(Table, Saving);
  for (const MODEL_PUBLISHED &Table : Published) {
    if (Table.Present) Lines += Table.Line(Saving);
  }
  for (const STATE_PART &Part : Parts) Lines += Saving ? Part.Saving : Part.NotSaving;
  return Lines;
}

CAPTURE_RESULT ExpectedResult(const CAPTURE_MODEL &Model, const MAP_OUTCOME &Map,
                              const FuzzFirmware &World) {
  CAPTURE_RESULT Result;
  // A map that could not be kept: nothing is read, nothing saved.
  if (Map.State == MAP_UNREADABLE) {
    Result.Console =
        Format("AcpiCapture: cannot read the memory map: status 0x%llX", StatusValue(Map.Status)) +
        NOTHING_SAVED;
    Result.Status = Map.Status;
    return Result;
  }
  // Tested before the table checks, so a run short of memory shows this message alone, without any
  // table lines.
  if (Model.OutOfMemory) {
    Result.Console += std::string(OUT_OF_MEMORY) + NOTHING_SAVED;
    Result.Status = EFI_OUT_OF_RESOURCES;
    return Result;
  }
  if (Model.NothingPublished) {
    Result.Console +=
        std::string("AcpiCapture: the firmware publishes no ACPI tables") + NOTHING_SAVED;
    Result.Status = EFI_NOT_FOUND;
    return Result;
  }
  if (Model.NothingReadable) {
    // The lines are asked for without file names, as no folder is made in this case.
    Result.Console += Model.Lines(false) + "AcpiCapture: no table could be read" + NOTHING_SAVED;
    Result.Status = EFI_ABORTED;
    return Result;
  }
  // From here on the outcome depends on what the volume answered, taken from its log and not
  // predicted.
  Result.Folder = CaptureFolder(World.Volume.Log, EFI_NOT_FOUND);
  if (!Result.Folder.Made) {
    Result.Console += Model.Lines(false) + Format("AcpiCapture: cannot write %s: status 0x%llX\r\n",
                                                  ShownPath(Result.Folder.Path).c_str(),
                                                  StatusValue(Result.Folder.Status));
    Result.Status = Result.Folder.Status;
    return Result;
  }
  Result.Console += Model.Lines(true);
  Result.Status = EFI_SUCCESS;
  Result.Saves = FileSaves(World.Volume.Log);
  int Saved = 0;
  for (const FILE_SAVE &Save : Result.Saves) {
    if (Save.Failed()) {
      Result.Console += Format("AcpiCapture: cannot write %s: status 0x%llX\r\n",
                               ShownPath(Save.Path).c_str(), StatusValue(Save.Status));
      // The first failed save sets the status. Later ones add their line but do not replace it,
      // and the remaining files are still gone through.
      if (!EFI_ERROR(Result.Status)) Result.Status = Save.Status;
      continue;
    }
    for (const EXPECTED_FILE &File : Model.Files) {
      // Only saves whose path matches an expected table file count. With three tables and a dump,
      // one failed table leaves "2 tables saved".
      if (Save.Path == Model.Folder + u"\\" + Wide(File.Name) && File.CountsAsTable) Saved++;
    }
  }
  Result.Console += Format("AcpiCapture: %d tables saved in %s\r\n", Saved,
                           ShownPath(Result.Folder.Path).c_str());
  return Result;
}
