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

// Closes a file written with Status, printing its line when that failed.
EFI_STATUS FinishFile(const CAPTURE_FOLDER &Folder, EFI_FILE_PROTOCOL *File, EFI_STATUS Status) {
  File->Close(File);
  return EFI_ERROR(Status) ? CaptureFailed(Folder, Status) : EFI_SUCCESS;
}

// Every file is tried; the run ends with the first failure's status.
EFI_STATUS SaveFiles(CAPTURE_FOLDER &Folder, const TABLE_LIST &List, OUTPUT_BUFFER &Output) {
  EFI_STATUS Status = CreateCaptureFile(Folder, ACPI_DUMP_FILE_NAME, &Output.File);
  if (!EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < List.Count; Index++) {
      const CAPTURED_TABLE &Table = List.Tables[Index];
      if (Table.Bytes != nullptr && BelongsInDump(Table)) DumpTable(Output, Table);
    }
    FlushOutput(Output);
    Status = FinishFile(Folder, Output.File, Output.Status);
  }

  INT32 Saved = 0;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    const CAPTURED_TABLE &Table = List.Tables[Index];
    if (Table.Bytes == nullptr) continue;
    CHAR16 Name[TABLE_FILE_NAME_LENGTH];
    TableFileName(Table, Name);
    EFI_FILE_PROTOCOL *File;
    EFI_STATUS Written = CreateCaptureFile(Folder, Name, &File);
    if (!EFI_ERROR(Written)) {
      Written = FinishFile(Folder, File, WriteWhole(File, Table.Bytes, Table.Length));
    }
    if (!EFI_ERROR(Written)) Saved++;
    if (!EFI_ERROR(Status)) Status = Written;
  }
  Folder.Path[Folder.FolderLength] = 0;
  Print(u"AcpiCapture: %d tables saved in %s\n", Saved, Folder.Path);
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
    for (UINTN Index = 0; Index < List.Count; Index++) PrintTableLine(List.Tables[Index]);
    CAPTURE_FOLDER Folder;
    Status = OpenCaptureFolder(Folder);
    if (!EFI_ERROR(Status)) Status = SaveFiles(Folder, List, Output);
    CloseCaptureFolder(Folder);
  }
  FreePool(Output.Bytes);
  FreeTableList(List);
  FreeMemoryMap();
  return Status;
}
