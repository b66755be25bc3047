// A fake volume behind the Simple File System protocol: files kept in
// memory, every call recorded, every handle tracked, and each step able to
// fail on demand.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "firmware/files/SimpleFileSystem.h"

class FakeVolume {
 public:
  FakeVolume();
  FakeVolume(const FakeVolume &) = delete;
  FakeVolume &operator=(const FakeVolume &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Interface.Protocol; }

  // File contents by path from the root, folders by path: "dsdt.aml",
  // "acpi\\1\\dsdt.dat"; folder "acpi\\1" lies in folder "acpi". A path
  // opened from the root may start with '\\'.
  std::map<std::u16string, std::vector<UINT8>> Files;
  std::set<std::u16string> Folders;

  // What the steps answer. A write stores at most WriteLimit bytes and
  // reports how many it stored.
  EFI_STATUS OpenVolumeStatus = EFI_SUCCESS;
  EFI_STATUS OpenStatus = EFI_SUCCESS;
  bool OpenGivesNoHandle = false;
  EFI_STATUS WriteStatus = EFI_SUCCESS;
  size_t WriteLimit = ~(size_t)0;
  EFI_STATUS GetInfoStatus = EFI_SUCCESS;
  EFI_STATUS SetInfoStatus = EFI_SUCCESS;
  EFI_STATUS FlushStatus = EFI_SUCCESS;
  // Delete closes the handle whatever it answers; it removes the file only
  // when it answers EFI_SUCCESS.
  EFI_STATUS DeleteStatus = EFI_SUCCESS;
  // The next write to each of these files fails with its status, storing
  // nothing; later writes to it go on as the other settings say.
  std::map<std::u16string, EFI_STATUS> FailingWrites;
  // A write-protected volume: Open for writing or creating fails.
  bool ReadOnly = false;
  // Bytes the volume can still take; a write beyond them stores what fits
  // and fails with EFI_VOLUME_FULL.
  size_t FreeBytes = ~(size_t)0;

  // The volume's calls, for Faults and Log.
  enum OPERATION : UINT8 { OPEN_VOLUME, OPEN, CLOSE, DELETE, WRITE, FLUSH, GET_INFO, SET_INFO, OPERATIONS };
  // The Call-th call (from 0) of Operation answers Status in place of what it
  // would. An error does nothing, but Close and Delete close the handle all
  // the same; a warning does all the call would, and is answered in place
  // of success (Delete's leaves the file, as EFI_WARN_DELETE_FAILURE says).
  // With NoHandle an Open answers Status, success or a warning, and hands
  // out no handle.
  struct FAULT {
    OPERATION Operation;
    size_t Call;
    EFI_STATUS Status;
    bool NoHandle = false;
  };
  std::vector<FAULT> Faults;

  // Every call in order, as "Open dsdt.aml", "Write 40", "Flush",
  // "Close dsdt.aml", "Delete dsdt.aml" ...
  std::vector<std::string> Calls;
  // And as answered. Handle is the id of the handle the call was made on:
  // for OpenVolume the root's it hands out, for Open the new one's
  // (NO_HANDLE when none); Path is that handle's path from the root, for
  // Open the path it opened.
  static constexpr size_t NO_HANDLE = ~(size_t)0;
  struct CALL {
    OPERATION Operation;
    size_t Handle;
    std::u16string Path;
    UINT64 Mode;        // Open's mode, or SetInfo's file size
    UINT64 Attributes;  // Open's
    size_t Asked;       // Write's size
    size_t Stored;      // what Write stored
    EFI_STATUS Status;
  };
  std::vector<CALL> Log;
  size_t HandlesOpened() const { return States.size(); }
  size_t HandlesStillOpen() const;

 private:
  // What the firmware's pointers lead to: each protocol first, so that the
  // pointer the code under test passes back finds its volume and state.
  struct VolumeInterface {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    FakeVolume *Volume;
  };
  struct Handle {
    EFI_FILE_PROTOCOL Protocol;
    FakeVolume *Volume;
    size_t Id;
  };
  struct HandleState {
    std::u16string Name;
    size_t Position = 0;
    bool Open = true;
  };

  EFI_FILE_PROTOCOL *NewHandle(const std::u16string &Name);
  // The fault that answers this call of Operation, or none; counts the call.
  const FAULT *Fault(OPERATION Operation);
  EFI_STATUS FaultStatus(OPERATION Operation);
  CALL &Record(OPERATION Operation, size_t Handle, const std::u16string &Path, EFI_STATUS Status);
  static HandleState &From(EFI_FILE_PROTOCOL *This, FakeVolume *&Volume);
  static size_t IdOf(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                         const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                            UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                            UINTN BufferSize, const VOID *Buffer);

  VolumeInterface Interface{};
  std::vector<std::unique_ptr<Handle>> Handles;
  std::deque<HandleState> States;  // stays in place as handles are added
  size_t Counts[OPERATIONS] = {};
};

std::string Narrow(const std::u16string &Text);
