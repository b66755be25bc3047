/*
 * Prefers the file system on the device the image came from and falls back to the first one
 * LocateProtocol finds.
 */
#include "firmware/files/ImageVolume.h"

#include "firmware/Globals.h"
#include "firmware/LoadedImage.h"
#include "firmware/Protocol.h"

EFI_STATUS FindImageVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **Volume) {
  const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(
      GetProtocol(gImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID));
  if (Image != nullptr && Image->DeviceHandle != nullptr) {
    *Volume = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(
        GetProtocol(Image->DeviceHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID));
    if (*Volume != nullptr) return EFI_SUCCESS;
  }
  // Overwrites the null a failed lookup left in *Volume; its status is the caller's only sign of
  // failure.
  return gBS->LocateProtocol(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr,
                             reinterpret_cast<VOID **>(Volume));
}
