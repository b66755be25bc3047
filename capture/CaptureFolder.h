// The folder a capture saves in: \acpi\N on the volume the image was loaded
// from, N the first number from 1 that names nothing there yet, so that no
// earlier run's files are written into or over.
#pragma once
#include "capture/OutputBuffer.h"
#include "firmware/FileWriter.h"
#include "firmware/Uefi.h"

// "\acpi\", five digits, '\', a file name of up to 19 characters, the zero.
constexpr UINTN CAPTURE_PATH_LENGTH = 40;

struct CAPTURE_FOLDER {
  EFI_FILE_PROTOCOL *Root;  // null when the volume did not open
  // The folder, or after CreateCaptureFile the file, from the root.
  CHAR16 Path[CAPTURE_PATH_LENGTH];
  UINTN FolderLength;
  // An empty buffer, between files, for the line of a failure.
  OUTPUT_BUFFER *Line;
};

// Opens the volume and creates the folder, keeping Line for the lines of
// failures; a failing step's status is returned, Path naming what failed,
// for CaptureFailed.
EFI_STATUS OpenCaptureFolder(CAPTURE_FOLDER &Folder, OUTPUT_BUFFER &Line);
VOID CloseCaptureFolder(CAPTURE_FOLDER &Folder);

// Creates the file Name in the folder (Path then names it); on failure
// prints the line of CaptureFailed.
EFI_STATUS CreateCaptureFile(CAPTURE_FOLDER &Folder, const CHAR16 *Name, FILE_WRITER &Writer);

// Finishes the file CreateCaptureFile opened; on failure prints the line of
// CaptureFailed, the file deleted.
EFI_STATUS FinishCaptureFile(const CAPTURE_FOLDER &Folder, FILE_WRITER &Writer);

// Saves the file Name in the folder: HeadLength bytes from Head (none when
// 0), then BodyLength from Body; returns its status, as FinishCaptureFile.
EFI_STATUS SaveCaptureFile(CAPTURE_FOLDER &Folder, const CHAR16 *Name, const VOID *Head,
                           UINTN HeadLength, const VOID *Body, UINTN BodyLength);

// Prints that Path cannot be written, with Status, and returns Status.
EFI_STATUS CaptureFailed(const CAPTURE_FOLDER &Folder, EFI_STATUS Status);
