// EFI_FILE_PROTOCOL and the file-information record it reads and writes.
#pragma once
#include "firmware/Uefi.h"

constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ULL;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ULL;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

// The attribute that makes Open with EFI_FILE_MODE_CREATE create a directory.
constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010ULL;

// What Delete returns when the handle is closed but the file is still there.
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                           const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  // Closes the handle as Close does, and deletes the file.
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);
  VOID *Read;
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
  VOID *GetPosition;
  VOID *SetPosition;
  EFI_STATUS(EFIAPI *GetInfo)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                              UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetInfo)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                              UINTN BufferSize, const VOID *Buffer);
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
};
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Close) == ByWidth(12, 16));
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Delete) == ByWidth(16, 24));
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Write) == ByWidth(24, 40));
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, GetInfo) == ByWidth(36, 64));
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, SetInfo) == ByWidth(40, 72));
static_assert(OFFSET_OF(EFI_FILE_PROTOCOL, Flush) == ByWidth(44, 80));
static_assert(sizeof(EFI_FILE_PROTOCOL) == ByWidth(48, 88));

inline constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Followed by the file's name, a null-terminated CHAR16 string.
struct EFI_FILE_INFO {
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
};
static_assert(OFFSET_OF(EFI_FILE_INFO, FileSize) == 8);
static_assert(OFFSET_OF(EFI_FILE_INFO, Attribute) == 72);
static_assert(sizeof(EFI_FILE_INFO) == 80);
