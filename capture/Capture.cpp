// AcpiCapture: saves every ACPI table, SMBIOS table and device tree the
// firmware hands over, in a new folder \acpi\N on the volume it was loaded
// from: acpidump.txt (the text of ACPICA's acpidump) and one binary file per
// table, and firmware.txt, which says what machine they came from.
#include "capture/CaptureFolder.h"
#include "capture/FileName.h"
#include "capture/FirmwareText.h"
#include "capture/OutputBuffer.h"
#include "capture/acpi/AcpiDump.h"
#include "capture/acpi/TableLine.h"
#include "capture/acpi/TableList.h"
#include "capture/boot/BootEntries.h"
#include "capture/devicetree/DeviceTree.h"
#include "capture/memory/MemoryFiles.h"
#include "capture/secureboot/SecureBoot.h"
#include "capture/smbios/Smbios.h"
#include "capture/tpm/Tpm.h"
#include "firmware/Application.h"
#include "firmware/Architecture.h"
#include "firmware/memory/Memory.h"
#include "firmware/memory/MemoryMap.h"

namespace {

// How each line that ends a run with nothing saved ends.
UNPADDED constexpr char NOTHING_SAVED[] = "; nothing saved.";
// The most a line of a run that ends before the output buffer is there, or
// without it, takes: formed in a buffer of its own of this size.
constexpr UINTN SHORT_LINE_SIZE = 96;

// What the firmware publishes, as read.
struct CAPTURE {
  TABLE_LIST List;
  PUBLISHED_TABLE Published[PUBLISHED_KINDS];
  MEMORY_ATTRIBUTES MemoryAttributes;
  TPM_CAPTURE Tpm;
  SECURE_BOOT SecureBoot;
  BOOT_ENTRIES Boot;
  OUTPUT_BUFFER Output;
};

// Saves the files; how many of them are tables, which the summary counts.
INT32 SaveFiles(CAPTURE_FOLDER &Folder, CAPTURE &Capture) {
  const TABLE_LIST &List = Capture.List;
  OUTPUT_BUFFER &Output = Capture.Output;
  // The dump is made only when it will hold a table.
  bool Dumps = false;
  for (UINTN Index = 0; Index < List.Count; Index++) Dumps |= BelongsInDump(List.Tables[Index]);
  if (Dumps && CreateCaptureFile(Folder, ACPI_DUMP_FILE)) {
    // Once a write has failed the dump is lost: the rest is not formatted.
    for (UINTN Index = 0; Index < List.Count && !EFI_ERROR(Output.Writer.Status); Index++) {
      const CAPTURED_TABLE &Table = List.Tables[Index];
      if (BelongsInDump(Table)) DumpTable(Output, Table);
    }
    FinishCaptureFile(Folder);
  }

  INT32 Saved = 0;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    const CAPTURED_TABLE &Table = List.Tables[Index];
    if (Table.Bytes == nullptr) continue;
    char Base[SIGNATURE_LENGTH + 1];
    Saved += CreateCaptureFile(Folder, TableFileName(Table, Base), Base, Table.Number) &&
             SaveCaptureFile(Folder, nullptr, 0, Table.Bytes, Table.Length);
  }
  for (UINTN Kind = 0; Kind < PUBLISHED_KINDS; Kind++) {
    const PUBLISHED_TABLE &Table = Capture.Published[Kind];
    if (Table.Table != nullptr) {
      Saved += CreateCaptureFile(Folder, PublishedFile((PUBLISHED_KIND)Kind)) &&
               SaveCaptureFile(Folder, Table.Head, Table.HeadLength, Table.Table, Table.Length);
    }
  }

  if (HasMemoryMap() && CreateCaptureFile(Folder, MEMORY_MAP_FILE)) {
    WriteMemoryMap(Output);
    FinishCaptureFile(Folder);
  }
  if (Capture.MemoryAttributes.Descriptors != nullptr &&
      CreateCaptureFile(Folder, MEMORY_ATTRIBUTES_FILE)) {
    WriteMemoryAttributes(Output, Capture.MemoryAttributes);
    FinishCaptureFile(Folder);
  }
  SaveTpmFiles(Folder, Capture.Tpm);
  SaveSecureBoot(Folder, Capture.SecureBoot);
  if (HasBootEntries(Capture.Boot) && CreateCaptureFile(Folder, BOOT_FILE)) {
    WriteBootEntries(Output, Capture.Boot);
    FinishCaptureFile(Folder);
  }

  if (CreateCaptureFile(Folder, FIRMWARE_TEXT_FILE)) {
    WriteFirmwareText(Output, Capture.Published);
    WriteMemoryFirmwareText(Output, Capture.MemoryAttributes);
    WriteTpmText(Output, Capture.Tpm);
    WriteSecureBootText(Output, Capture.SecureBoot);
    WriteBootFirmwareText(Output, Capture.Boot);
    WriteConfigurationText(Output);
    FinishCaptureFile(Folder);
  }
  return Saved;
}

// A folder is made only when there is a table to save in it, and before
// the lines, which name their files only when it was: on a write-protected
// volume no line tells of a file as if it were saved. Kept out of line, as
// the image's size asks (docs/image-size.md).
[[gnu::noinline]] EFI_STATUS SaveCapture(CAPTURE &Capture) {
  const TABLE_LIST &List = Capture.List;
  bool Readable = false;
  for (UINTN Index = 0; Index < List.Count; Index++) Readable |= List.Tables[Index].Bytes != nullptr;
  for (const PUBLISHED_TABLE &Table : Capture.Published) Readable |= Table.Table != nullptr;
  OUTPUT_BUFFER &Line = Capture.Output;
  CAPTURE_FOLDER Folder;
  Folder.Status = EFI_ABORTED;
  if (Readable) OpenCaptureFolder(Folder, Line);
  bool Saves = !EFI_ERROR(Folder.Status);
  for (UINTN Index = 0; Index < List.Count; Index++) {
    PrintTableLine(Line, List.Tables[Index], Saves);
  }
  for (UINTN Kind = 0; Kind < PUBLISHED_KINDS; Kind++) {
    const PUBLISHED_TABLE &Table = Capture.Published[Kind];
    if (Table.Address == 0) continue;
    PrintPublishedLine(Line, Table, (PUBLISHED_KIND)Kind, Saves);
  }
  PrintMemoryLines(Line, Capture.MemoryAttributes, Saves);
  PrintTpmLines(Line, Capture.Tpm, Saves);
  PrintSecureBootLines(Line, Capture.SecureBoot, Saves);
  PrintBootLine(Line, Capture.Boot, Saves);
  if (!Readable) {
    Put(Line, "AcpiCapture: no table could be read%s", NOTHING_SAVED);
    PrintOutput(Line);
    return EFI_ABORTED;
  }
  if (Saves) {
    INT32 Saved = SaveFiles(Folder, Capture);
    Folder.Path[Folder.FolderLength] = 0;
    Put(Line, "AcpiCapture: %d tables saved in %S", Saved, Folder.Path);
    PrintOutput(Line);
  } else {
    CaptureFailed(Folder, Folder.Status);
  }
  CloseCaptureFolder(Folder);
  return Folder.Status;
}

}  // namespace

extern "C" EFI_STATUS UefiMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // A map that could not be kept leaves nothing to read, and so nothing to
  // save.
  UINT8 ShortLine[SHORT_LINE_SIZE];
  OUTPUT_BUFFER Line = {{}, ShortLine, 0};
  EFI_STATUS Status = LoadMemoryMap();
  if (EFI_ERROR(Status)) {
    Put(Line, "AcpiCapture: cannot read the memory map: status 0x%X%s", Status, NOTHING_SAVED);
    PrintOutput(Line);
    return Status;
  }
  CAPTURE Capture;
  Status = CollectTables(Capture.List);
  CollectSmbios(Capture.Published);
  CollectDeviceTree(Capture.Published[DEVICE_TREE]);
  CollectMemoryAttributes(Capture.MemoryAttributes);
  CollectTpm(Capture.Tpm);
  CollectSecureBoot(Capture.SecureBoot);
  CollectBootEntries(Capture.Boot);
  bool Published = Capture.List.Count != 0;
  for (const PUBLISHED_TABLE &Table : Capture.Published) Published |= Table.Address != 0;
  Capture.Output = {};
  if (!EFI_ERROR(Status) && Published) {
    Capture.Output.Bytes = static_cast<UINT8 *>(AllocatePool(OUTPUT_BUFFER_SIZE));
    if (Capture.Output.Bytes == nullptr) Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    Put(Line, "AcpiCapture: out of memory%s", NOTHING_SAVED);
    PrintOutput(Line);
  } else {
    if (Capture.List.Count == 0) {
      Put(Line, "AcpiCapture: the firmware publishes no ACPI tables%s",
          Published ? "." : NOTHING_SAVED);
      PrintOutput(Line);
    }
    Status = Published ? SaveCapture(Capture) : EFI_NOT_FOUND;
  }
  FreePool(Capture.Output.Bytes);
  FreeTpm(Capture.Tpm);
  FreeSecureBoot(Capture.SecureBoot);
  FreeBootEntries(Capture.Boot);
  FreeTableList(Capture.List);
  FreeMemoryMap();
  return Status;
}
