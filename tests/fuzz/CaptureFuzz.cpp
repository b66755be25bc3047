// AcpiCapture against a firmware built from the fuzzer's input. Besides the
// sanitizers' findings, a run fails when a file handle or pool memory is
// left behind, when a file is created twice, when a saved table's file is not
// the table's bytes in memory, when the run reports success without having
// saved a table, or when a line names a file though no folder was made.
#include <cstring>
#include <map>

#include "tests/fuzz/FuzzFirmware.h"
#include "tests/host/TestSupport.h"

namespace {

constexpr char ADDRESS_MARK[] = " @ 0x";
constexpr char LENGTH_MARK[] = ", length 0x";
constexpr char DUMP_NAME[] = "acpidump.txt";
constexpr char FIRMWARE_TEXT_NAME[] = "firmware.txt";

struct SAVED_LINE {
  UINT64 Address;
  UINT64 Length;
  bool RootPointer;
};

// The file each table line names, with its address and length.
std::map<std::string, SAVED_LINE> SavedLines(const std::string &Console) {
  std::map<std::string, SAVED_LINE> Lines;
  for (size_t Start = 0, End; Start < Console.size(); Start = End + 1) {
    End = Console.find('\n', Start);
    if (End == std::string::npos) End = Console.size();
    std::string Line = Console.substr(Start, End - Start);
    size_t At = Line.find(ADDRESS_MARK);
    size_t Length = Line.find(LENGTH_MARK);
    size_t Name = Line.rfind(": ");
    if (At == std::string::npos || Length == std::string::npos || Name == std::string::npos) continue;
    std::string File = Line.substr(Name + 2, Line.find_first_of(" \r", Name + 2) - Name - 2);
    if (File.size() < 4 || File.compare(File.size() - 4, 4, ".dat") != 0) continue;
    FuzzFirmware::Require(Lines.count(File) == 0, "two tables of one file name", File);
    Lines[File] = {std::strtoull(Line.c_str() + At + sizeof(ADDRESS_MARK) - 1, nullptr, 16),
                   std::strtoull(Line.c_str() + Length + sizeof(LENGTH_MARK) - 1, nullptr, 16),
                   Line.compare(0, 4, "RSDP") == 0};
  }
  return Lines;
}

// Every path created at most once.
void CheckCreations(const FakeVolume &Volume) {
  std::map<std::string, int> Creations;
  for (const std::string &Call : Volume.Calls) {
    if (Call.compare(0, 5, "Open ") != 0) continue;
    size_t Mode = Call.find(' ', 5);
    UINT64 OpenMode = std::strtoull(Call.c_str() + Mode + 1, nullptr, 16);
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0) continue;
    std::string Path = Call.substr(5, Mode - 5);
    FuzzFirmware::Require(++Creations[Path] == 1, "a file created twice in one run", Path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  FuzzFirmware World(Data, Size);
  std::set<std::u16string> OldFolders = World.Volume.Folders;
  EFI_STATUS Status = EFI_SUCCESS;
  if (!World.Run([&] { Status = CaptureMain(World.Firmware.ImageHandle, &World.Firmware.SystemTable); })) {
    return 0;
  }
  World.Ran();
  CheckCreations(World.Volume);

  std::u16string Folder;
  for (const std::u16string &Path : World.Volume.Folders) {
    if (OldFolders.count(Path) == 0 && Path != u"acpi") Folder = Path;
  }
  std::string Console = ConsoleText(World.Firmware);
  std::map<std::string, SAVED_LINE> Lines = SavedLines(Console);
  size_t Tables = 0;
  size_t Others = 0;
  for (const auto &[Path, Content] : World.Volume.Files) {
    if (Folder.empty() || Path.rfind(Folder + u"\\", 0) != 0) continue;
    std::string Name = Narrow(Path.substr(Folder.size() + 1));
    if (Name == DUMP_NAME || Name == FIRMWARE_TEXT_NAME) continue;
    // An SMBIOS table or a device tree: its line names it too.
    if (Name.size() < 4 || Name.compare(Name.size() - 4, 4, ".dat") != 0) {
      FuzzFirmware::Require(Console.find(": " + Name + "\r\n") != std::string::npos,
                            "a file no line names", Name);
      Others++;
      continue;
    }
    auto Line = Lines.find(Name);
    FuzzFirmware::Require(Line != Lines.end(), "a file no table line names", Name);
    if (Line == Lines.end()) continue;
    const SAVED_LINE &Table = Line->second;
    bool RightLength = Content.size() == Table.Length ||
                       (Table.RootPointer && (Content.size() == 20 || Content.size() == 36));
    FuzzFirmware::Require(RightLength && World.Mapped(Table.Address, Content.size()) &&
                              std::memcmp((const VOID *)(UINTN)Table.Address, Content.data(),
                                          Content.size()) == 0,
                          "a file that is not its table in memory", Name);
    Tables++;
  }
  if (Folder.empty()) {
    FuzzFirmware::Require(Lines.empty(), "a table line names a file, with no folder made");
    for (const char *Ending : {".bin\r\n", ".dtb\r\n"}) {
      FuzzFirmware::Require(Console.find(Ending) == std::string::npos,
                            "a line names a file, with no folder made", Ending);
    }
  }
  if (!EFI_ERROR(Status)) {
    FuzzFirmware::Require(Tables + Others != 0, "success with no table saved");
    FuzzFirmware::Require(Tables == Lines.size(), "success with a table line whose file is missing");
  }
  return 0;
}
