// EFI_LOADED_IMAGE_PROTOCOL: what the firmware knows of a loaded image,
// installed on its image handle; above all the device it was loaded from.
#pragma once
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  UINT32 ImageCodeType;
  UINT32 ImageDataType;
  VOID *Unload;
};
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == ByWidth(12, 24));
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == ByWidth(24, 48));
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == ByWidth(40, 72));
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, Unload) == ByWidth(56, 88));
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == ByWidth(64, 96));
