// The folder a capture saves in: \acpi\N on the volume the image was loaded
// from, N the first number from 1 that names nothing there yet, so that no
// earlier run's files are written into or over. Every file is tried; the
// first failure's status stays.
#pragma once
#include "capture/FileName.h"
#include "capture/OutputBuffer.h"
#include "firmware/Uefi.h"

// "\acpi\", five digits, '\', a file name of up to 19 characters, the zero.
constexpr UINTN CAPTURE_PATH_LENGTH = 40;

struct CAPTURE_FOLDER {
  EFI_FILE_PROTOCOL *Root;  // null when the volume did not open
  // The folder, or once a file is created the file, from the root.
  CHAR16 Path[CAPTURE_PATH_LENGTH];
  UINTN FolderLength;
  // What every file is written through, empty between files; the names
  // and the line of a failure are formed in it.
  OUTPUT_BUFFER *Output;
  EFI_STATUS Status;  // the first failure
};

// Opens the volume and creates the folder, each file to be written through
// Output; Status is then the failing step's, and Path names what failed,
// for CaptureFailed.
VOID OpenCaptureFolder(CAPTURE_FOLDER &Folder, OUTPUT_BUFFER &Output);
VOID CloseCaptureFolder(CAPTURE_FOLDER &Folder);

// Creates the file of the name Folder.Output holds, for its bytes to be
// put there and the file ended by FinishCaptureFile; false, with the line
// of CaptureFailed, when it cannot be.
bool CreateNamedFile(CAPTURE_FOLDER &Folder);

// Creates File, as CreateNamedFile.
bool CreateCaptureFile(CAPTURE_FOLDER &Folder, CAPTURE_FILE File);

// Creates the file whose name Put forms of Format and Values, as
// CreateNamedFile.
template <typename... VALUES>
bool CreateCaptureFile(CAPTURE_FOLDER &Folder, const char *Format, VALUES... Values) {
  Put(*Folder.Output, Format, Values...);
  return CreateNamedFile(Folder);
}

// Writes out what the file holds and finishes it; whether it was saved
// whole, and when not the line of CaptureFailed, the file deleted.
bool FinishCaptureFile(CAPTURE_FOLDER &Folder);

// Writes HeadLength bytes from Head (none when 0), then BodyLength from
// Body, to the file just created, and finishes it; whether it was saved.
bool SaveCaptureFile(CAPTURE_FOLDER &Folder, const VOID *Head, UINTN HeadLength, const VOID *Body,
                     UINTN BodyLength);

// Prints that Path cannot be written, with Status, and keeps Status as the
// first failure's.
VOID CaptureFailed(CAPTURE_FOLDER &Folder, EFI_STATUS Status);
