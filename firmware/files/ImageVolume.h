// The volume an application saves its files on.
#pragma once
#include "firmware/Uefi.h"
#include "firmware/files/SimpleFileSystem.h"

// The volume the application was loaded from: where its user looks for the
// files, and never some other disk's. Only an image from a device without a
// file system (a firmware volume, the network) takes the first volume.
EFI_STATUS FindImageVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **Volume);
