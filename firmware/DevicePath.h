// EFI_DEVICE_PATH_PROTOCOL: where a device or a file is, as a list of nodes
// each starting with this header, up to an end node.
#pragma once
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // The node's whole length, header included, little-endian and unaligned.
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1);

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

// Makes *Result the path of the file Path (a null-terminated name such as
// u"\\EFI\\BOOT\\X.EFI") on the device whose path is Device: Device's first
// instance, a file-path node and an end node, in pool memory for FreePool.
// EFI_INVALID_PARAMETER when a node of Device is shorter than a node's
// header, which would never reach the end; EFI_OUT_OF_RESOURCES when the
// pool has no room.
EFI_STATUS FileDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Device, const CHAR16 *Path,
                          EFI_DEVICE_PATH_PROTOCOL **Result);
