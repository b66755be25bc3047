// Writing a file whole, from one buffer or in several pieces: a file that
// cannot be finished is deleted, so that no partial file is left to pass for
// a saved one.
#pragma once
#include "firmware/Uefi.h"
#include "firmware/files/File.h"

constexpr UINT64 CREATE_FILE_MODE = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
static_assert(CREATE_FILE_MODE == 0x8000000000000003ULL);

struct FILE_WRITER {
  EFI_FILE_PROTOCOL *File;
  // The first failure; nothing is written after it.
  EFI_STATUS Status;
};

// Opens Name below Directory; a warning with a handle counts as success, and
// success or a warning without one as a device error. Always inline: as a
// call it costs AcpiReport, which opens a single file, 48 bytes more.
[[gnu::always_inline]] inline EFI_STATUS OpenFile(EFI_FILE_PROTOCOL *Directory,
                                                  const CHAR16 *Name, UINT64 Mode,
                                                  UINT64 Attributes, EFI_FILE_PROTOCOL **Handle) {
  *Handle = nullptr;
  EFI_STATUS Status = Directory->Open(Directory, Handle, Name, Mode, Attributes);
  if (EFI_ERROR(Status)) return Status;
  return *Handle == nullptr ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Opens Name below Directory for writing from its first byte, creating it
// when missing. On failure no handle is left open. A file that exists
// keeps whatever lies past the bytes written: where one may, the caller
// cuts it to length (DsdtWriter does; AcpiCapture writes in a new folder).
EFI_STATUS CreateFile(FILE_WRITER &Writer, EFI_FILE_PROTOCOL *Directory, const CHAR16 *Name);

// Appends all Length bytes; a write that takes fewer is EFI_VOLUME_FULL.
VOID WriteFile(FILE_WRITER &Writer, const VOID *Bytes, UINTN Length);

// Flushes and closes the file CreateFile opened, or deletes it when a step
// failed, and returns the first failure. The FAT driver's Close reports
// success whatever happens, so an error that comes late shows only at Flush.
EFI_STATUS FinishFile(FILE_WRITER &Writer);
