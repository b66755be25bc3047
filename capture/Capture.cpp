// AcpiCapture: saves every ACPI table the firmware hands over, in a new
// folder \acpi\N on the volume it was loaded from, as acpidump.txt (the text
// of ACPICA's acpidump) and one binary file per table.
#include "capture/AcpiDump.h"
#include "capture/CaptureFolder.h"
#include "capture/FileName.h"
#include "capture/OutputBuffer.h"
#include "capture/TableLine.h"
#include "capture/TableList.h"
#include "firmware/Application.h"
#include "firmware/Memory.h"
#include "firmware/MemoryMap.h"
#include "firmware/Print.h"

namespace {

// Every file is tried; the run ends with the first failure's status.
EFI_STATUS SaveFiles(CAPTURE_FOLDER &Folder, const TABLE_LIST &List, OUTPUT_BUFFER &Output) {
  EFI_STATUS Status = CreateCaptureFile(Folder, ACPI_DUMP_FILE_NAME, Output.Writer);
  if (!EFI_ERROR(Status)) {
    // Once a write has failed the dump is lost: the rest is not formatted.
    for (UINTN Index = 0; Index < List.Count && !EFI_ERROR(Output.Writer.Status); Index++) {
      const CAPTURED_TABLE &Table = List.Tables[Index];
      if (Table.Bytes != nullptr && BelongsInDump(Table)) DumpTable(Output, Table);
    }
    FlushOutput(Output);
    Status = FinishCaptureFile(Folder, Output.Writer);
  }

  INT32 Saved = 0;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    const CAPTURED_TABLE &Table = List.Tables[Index];
    if (Table.Bytes == nullptr) continue;
    CHAR16 Name[TABLE_FILE_NAME_LENGTH];
    TableFileName(Table, Name);
    FILE_WRITER Writer;
    EFI_STATUS Written = CreateCaptureFile(Folder, Name, Writer);
    if (!EFI_ERROR(Written)) {
      WriteFile(Writer, Table.Bytes, Table.Length);
      Written = FinishCaptureFile(Folder, Writer);
    }
    if (!EFI_ERROR(Written)) Saved++;
    if (!EFI_ERROR(Status)) Status = Written;
  }
  Folder.Path[Folder.FolderLength] = 0;
  Print(u"AcpiCapture: %d tables saved in %s\n", Saved, Folder.Path);
  return Status;
}

// Prints each table's line; a folder is made only when there is a table to
// save in it.
EFI_STATUS SaveTables(const TABLE_LIST &List, OUTPUT_BUFFER &Output) {
  bool Readable = false;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    PrintTableLine(List.Tables[Index]);
    Readable |= List.Tables[Index].Bytes != nullptr;
  }
  if (!Readable) {
    Print(u"AcpiCapture: no table could be read; nothing saved.\n");
    return EFI_ABORTED;
  }
  CAPTURE_FOLDER Folder;
  EFI_STATUS Status = OpenCaptureFolder(Folder);
  if (!EFI_ERROR(Status)) Status = SaveFiles(Folder, List, Output);
  CloseCaptureFolder(Folder);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS UefiMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Without a map, only addresses that cannot be memory are refused.
  LoadMemoryMap();
  TABLE_LIST List;
  EFI_STATUS Status = CollectTables(List);
  OUTPUT_BUFFER Output = {};
  if (!EFI_ERROR(Status) && List.Count != 0) {
    Output.Bytes = static_cast<UINT8 *>(AllocatePool(OUTPUT_BUFFER_SIZE));
    if (Output.Bytes == nullptr) Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    Print(u"AcpiCapture: out of memory; nothing saved.\n");
  } else if (List.Count == 0) {
    Print(u"AcpiCapture: the firmware publishes no ACPI tables; nothing saved.\n");
    Status = EFI_NOT_FOUND;
  } else {
    Status = SaveTables(List, Output);
  }
  FreePool(Output.Bytes);
  FreeTableList(List);
  FreeMemoryMap();
  return Status;
}
