/*
 * Builds a file's device path by measuring the device's nodes and the name first, then filling one
 * pool block of exactly that size. *Result is written only on success, and the block then belongs
 * to the caller.
 */
#include "firmware/DevicePath.h"

#include "firmware/memory/Memory.h"

namespace {

constexpr UINTN HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

UINT8 *PutHeader(UINT8 *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node[0] = Type;
  Node[1] = SubType;
  Node[2] = (UINT8)Length;
  Node[3] = (UINT8)(Length >> 8);
  return Node + HEADER_SIZE;
}

}  // namespace

EFI_STATUS FileDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Device, const CHAR16 *Path,
                          EFI_DEVICE_PATH_PROTOCOL **Result) {
  const auto *DeviceBytes = reinterpret_cast<const UINT8 *>(Device);
  UINTN DeviceLength = 0;
  // An end-of-instance node ends the walk too: the file is on the first
  // instance.
  while (DeviceBytes[DeviceLength] != END_DEVICE_PATH_TYPE) {
    UINTN Length = DeviceBytes[DeviceLength + 2] | (UINTN)DeviceBytes[DeviceLength + 3] << 8;
    if (Length < HEADER_SIZE) return EFI_INVALID_PARAMETER;
    DeviceLength += Length;
  }
  // Starts at one CHAR16 so that the terminator is counted: u"AB" gives 6 bytes, and a file-path
  // node of 4 + 6 = 10.
  UINTN PathBytes = sizeof(CHAR16);
  while (Path[PathBytes / sizeof(CHAR16) - 1] != 0) PathBytes += sizeof(CHAR16);

  // One header is for the file-path node, the other is the whole end node.
  auto *Bytes = static_cast<UINT8 *>(AllocatePool(DeviceLength + 2 * HEADER_SIZE + PathBytes));
  if (Bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  __builtin_memcpy(Bytes, DeviceBytes, DeviceLength);
  UINT8 *Name = PutHeader(Bytes + DeviceLength, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
                          HEADER_SIZE + PathBytes);
  __builtin_memcpy(Name, Path, PathBytes);
  PutHeader(Name + PathBytes, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, HEADER_SIZE);
  *Result = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
  return EFI_SUCCESS;
}
