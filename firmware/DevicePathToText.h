// EFI_DEVICE_PATH_TO_TEXT_PROTOCOL: the firmware's own rendering of a
// device path as text, the one its shell shows.
#pragma once
#include "firmware/DevicePath.h"
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID = {
    0x8B843E20, 0x8132, 0x4852, {0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C}};

// Each returns the text in pool memory for FreePool, or null. DisplayOnly
// asks for the shorter form meant only to be read; AllowShortcuts for
// shorthand names of some nodes.
struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  CHAR16 *(EFIAPI *ConvertDeviceNodeToText)(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode,
                                            BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
  CHAR16 *(EFIAPI *ConvertDevicePathToText)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                            BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
};
static_assert(OFFSET_OF(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL, ConvertDevicePathToText) ==
              ByWidth(4, 8));
static_assert(sizeof(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == ByWidth(8, 16));
