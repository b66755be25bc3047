// AcpiCapture: saves every ACPI table, SMBIOS table and device tree the
// firmware hands over, in a new folder \acpi\N on the volume it was loaded
// from: acpidump.txt (the text of ACPICA's acpidump) and one binary file per
// table, and firmware.txt, which says what machine they came from.
#include "capture/AcpiDump.h"
#include "capture/CaptureFolder.h"
#include "capture/DeviceTree.h"
#include "capture/FileName.h"
#include "capture/FirmwareText.h"
#include "capture/OutputBuffer.h"
#include "capture/Smbios.h"
#include "capture/TableLine.h"
#include "capture/TableList.h"
#include "firmware/Application.h"
#include "firmware/Memory.h"
#include "firmware/MemoryMap.h"
#include "firmware/Print.h"

namespace {

// How each line that ends a run with nothing saved ends; string arguments
// are written as they are, so its line end is CR LF already.
constexpr CHAR16 NOTHING_SAVED[] = u"; nothing saved.\r\n";

// What the firmware publishes, as read.
struct CAPTURE {
  TABLE_LIST List;
  PUBLISHED_TABLE Published[PUBLISHED_KINDS];
  OUTPUT_BUFFER Output;
};

// Every file is tried; the run ends with the first failure's status.
struct SAVING {
  CAPTURE_FOLDER Folder;
  INT32 Saved;
  EFI_STATUS Status;
};

// Saves Head's bytes and then Body's as the file Name, a table counted in
// the summary.
VOID SaveTable(SAVING &Saving, const CHAR16 *Name, const VOID *Head, UINTN HeadLength,
               const VOID *Body, UINTN BodyLength) {
  FILE_WRITER Writer;
  EFI_STATUS Status = CreateCaptureFile(Saving.Folder, Name, Writer);
  if (!EFI_ERROR(Status)) {
    if (HeadLength != 0) WriteFile(Writer, Head, HeadLength);
    WriteFile(Writer, Body, BodyLength);
    Status = FinishCaptureFile(Saving.Folder, Writer);
  }
  if (!EFI_ERROR(Status)) Saving.Saved++;
  if (!EFI_ERROR(Saving.Status)) Saving.Status = Status;
}

VOID SaveFiles(SAVING &Saving, CAPTURE &Capture) {
  const TABLE_LIST &List = Capture.List;
  OUTPUT_BUFFER &Output = Capture.Output;
  // The dump is made only when it will hold a table.
  bool Dumps = false;
  for (UINTN Index = 0; Index < List.Count; Index++) Dumps |= BelongsInDump(List.Tables[Index]);
  if (Dumps) {
    Saving.Status = CreateCaptureFile(Saving.Folder, ACPI_DUMP_FILE_NAME, Output.Writer);
    if (!EFI_ERROR(Saving.Status)) {
      // Once a write has failed the dump is lost: the rest is not formatted.
      for (UINTN Index = 0; Index < List.Count && !EFI_ERROR(Output.Writer.Status); Index++) {
        const CAPTURED_TABLE &Table = List.Tables[Index];
        if (BelongsInDump(Table)) DumpTable(Output, Table);
      }
      FlushOutput(Output);
      Saving.Status = FinishCaptureFile(Saving.Folder, Output.Writer);
    }
  }

  for (UINTN Index = 0; Index < List.Count; Index++) {
    const CAPTURED_TABLE &Table = List.Tables[Index];
    if (Table.Bytes == nullptr) continue;
    CHAR16 Name[TABLE_FILE_NAME_LENGTH];
    TableFileName(Table, Name);
    SaveTable(Saving, Name, nullptr, 0, Table.Bytes, Table.Length);
  }
  for (UINTN Kind = 0; Kind < PUBLISHED_KINDS; Kind++) {
    const PUBLISHED_TABLE &Table = Capture.Published[Kind];
    if (Table.Table != nullptr) {
      SaveTable(Saving, PublishedFileName((PUBLISHED_KIND)Kind), Table.Head, Table.HeadLength,
                Table.Table, Table.Length);
    }
  }

  EFI_STATUS Status = CreateCaptureFile(Saving.Folder, FIRMWARE_TEXT_FILE_NAME, Output.Writer);
  if (!EFI_ERROR(Status)) {
    WriteFirmwareText(Output, Capture.Published);
    FlushOutput(Output);
    Status = FinishCaptureFile(Saving.Folder, Output.Writer);
  }
  if (!EFI_ERROR(Saving.Status)) Saving.Status = Status;
}

// A folder is made only when there is a table to save in it, and before
// the lines, which name their files only when it was: on a write-protected
// volume no line tells of a file as if it were saved.
EFI_STATUS SaveCapture(CAPTURE &Capture) {
  const TABLE_LIST &List = Capture.List;
  bool Readable = false;
  for (UINTN Index = 0; Index < List.Count; Index++) Readable |= List.Tables[Index].Bytes != nullptr;
  for (const PUBLISHED_TABLE &Table : Capture.Published) Readable |= Table.Table != nullptr;
  SAVING Saving;
  Saving.Saved = 0;
  Saving.Status = Readable ? OpenCaptureFolder(Saving.Folder) : EFI_ABORTED;
  bool Saves = !EFI_ERROR(Saving.Status);
  for (UINTN Index = 0; Index < List.Count; Index++) PrintTableLine(List.Tables[Index], Saves);
  for (UINTN Kind = 0; Kind < PUBLISHED_KINDS; Kind++) {
    const PUBLISHED_TABLE &Table = Capture.Published[Kind];
    if (Table.Address == 0) continue;
    PrintPublishedLine(Table, (PUBLISHED_KIND)Kind, Saves);
  }
  if (!Readable) {
    Print(u"AcpiCapture: no table could be read%s", NOTHING_SAVED);
    return EFI_ABORTED;
  }
  if (Saves) {
    SaveFiles(Saving, Capture);
    Saving.Folder.Path[Saving.Folder.FolderLength] = 0;
    Print(u"AcpiCapture: %d tables saved in %s\n", Saving.Saved, Saving.Folder.Path);
  } else {
    CaptureFailed(Saving.Folder, Saving.Status);
  }
  CloseCaptureFolder(Saving.Folder);
  return Saving.Status;
}

}  // namespace

extern "C" EFI_STATUS UefiMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // A map that could not be kept leaves nothing to read, and so nothing to
  // save.
  EFI_STATUS Status = LoadMemoryMap();
  if (EFI_ERROR(Status)) {
    Print(u"AcpiCapture: cannot read the memory map: status 0x%LX%s", (UINT64)Status, NOTHING_SAVED);
    return Status;
  }
  CAPTURE Capture;
  Status = CollectTables(Capture.List);
  CollectSmbios(Capture.Published);
  CollectDeviceTree(Capture.Published[DEVICE_TREE]);
  bool Published = Capture.List.Count != 0;
  for (const PUBLISHED_TABLE &Table : Capture.Published) Published |= Table.Address != 0;
  Capture.Output = {};
  if (!EFI_ERROR(Status) && Published) {
    Capture.Output.Bytes = static_cast<UINT8 *>(AllocatePool(OUTPUT_BUFFER_SIZE));
    if (Capture.Output.Bytes == nullptr) Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    Print(u"AcpiCapture: out of memory%s", NOTHING_SAVED);
  } else {
    if (Capture.List.Count == 0) {
      Print(u"AcpiCapture: the firmware publishes no ACPI tables%s",
            Published ? u".\r\n" : NOTHING_SAVED);
    }
    Status = Published ? SaveCapture(Capture) : EFI_NOT_FOUND;
  }
  FreePool(Capture.Output.Bytes);
  FreeTableList(Capture.List);
  FreeMemoryMap();
  return Status;
}
