/*
 * Answers file protocol calls from maps in memory, so that code written for firmware files can run
 * in a test. OpenVolume and Open hand out protocol structures whose function pointers lead back
 * here, and From turns such a pointer into its volume and state. A call normally goes into Calls
 * first, takes its injected fault or the status the test set, changes Files or Folders if it may,
 * and goes into Log with its answer. Handles and states are kept as long as the volume, so a call
 * on a closed handle still finds its state and is reported.
 */
#include "tests/host/FakeFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {
// Open tells the root from other folders by this name, so a folder of the same name would be taken
// for the root.
const std::u16string RootName = u"(root)";
}

// The interface holds the address of this volume, which OpenVolume reads back, so the volume has
// to stay where it was built.
FakeVolume::FakeVolume() {
  Interface.Protocol.Revision = 0x00010000;
  Interface.Protocol.OpenVolume = OpenVolume;
  Interface.Volume = this;
}

// States never loses an entry; a closed handle only has its Open flag cleared.
size_t FakeVolume::HandlesStillOpen() const {
  size_t Count = 0;
  for (const auto &State : States) Count += State.Open ? 1 : 0;
  return Count;
}

// States and Handles grow together and never shrink, so the size before the push is the new
// handle's index. Each Handle is allocated by itself: the vector may move its pointers as it
// grows, while the protocol address given to the caller stays the same.
EFI_FILE_PROTOCOL *FakeVolume::NewHandle(const std::u16string &Name) {
  auto Created = std::make_unique<Handle>();
  Created->Protocol.Revision = 0x00010000;
  Created->Protocol.Open = Open;
  Created->Protocol.Close = Close;
  Created->Protocol.Delete = Delete;
  Created->Protocol.Flush = Flush;
  Created->Protocol.Write = Write;
  Created->Protocol.GetInfo = GetInfo;
  Created->Protocol.SetInfo = SetInfo;
  Created->Volume = this;
  Created->Id = States.size();
  States.push_back({Name});
  Handles.push_back(std::move(Created));
  return &Handles.back()->Protocol;
}

// The cast holds only because Protocol is the first member of Handle. A call on a closed handle
// fails the test but still gets its state, so the call goes on and is recorded as usual.
FakeVolume::HandleState &FakeVolume::From(EFI_FILE_PROTOCOL *This, FakeVolume *&Volume) {
  auto *Found = reinterpret_cast<Handle *>(This);
  Volume = Found->Volume;
  HandleState &State = Volume->States[Found->Id];
  EXPECT_TRUE(State.Open) << "call on the closed handle of " << Narrow(State.Name);
  return State;
}

// Has to run once per call, since it moves the count on whether a fault matches or not. With
// faults for WRITE at 0 and 2, the first and third writes get them and the second finds none. If
// two entries name the same call, the earlier one answers.
const FakeVolume::FAULT *FakeVolume::Fault(OPERATION Operation) {
  size_t Call = Counts[Operation]++;
  for (const FAULT &Each : Faults) {
    if (Each.Operation == Operation && Each.Call == Call) return &Each;
  }
  return nullptr;
}

// Success here means either no fault or a fault whose status is success. Open has to tell these
// apart for NoHandle, so it calls Fault itself.
EFI_STATUS FakeVolume::FaultStatus(OPERATION Operation) {
  const FAULT *Found = Fault(Operation);
  return Found == nullptr ? EFI_SUCCESS : Found->Status;
}

// The four zeros are mode, attributes, asked and stored, which Open, Write and SetInfo fill in
// through the reference. It is good only until the next call is logged, as the vector may move its
// entries.
FakeVolume::CALL &FakeVolume::Record(OPERATION Operation, size_t Handle, const std::u16string &Path,
                                     EFI_STATUS Status) {
  Log.push_back({Operation, Handle, Path, 0, 0, 0, 0, Status});
  return Log.back();
}

size_t FakeVolume::IdOf(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<Handle *>(This)->Id; }

EFI_STATUS EFIAPI FakeVolume::OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                  EFI_FILE_PROTOCOL **Root) {
  FakeVolume *Volume = reinterpret_cast<VolumeInterface *>(This)->Volume;
  Volume->Calls.push_back("OpenVolume");
  EFI_STATUS Fault = Volume->FaultStatus(OPEN_VOLUME);
  // An injected error goes before OpenVolumeStatus. On failure Root is left as the caller had it,
  // and no handle counts as opened.
  EFI_STATUS Status = EFI_ERROR(Fault) ? Fault : Volume->OpenVolumeStatus;
  if (EFI_ERROR(Status)) {
    Volume->Record(OPEN_VOLUME, NO_HANDLE, RootName, Status);
    return Status;
  }
  *Root = Volume->NewHandle(RootName);
  Volume->Record(OPEN_VOLUME, Volume->States.size() - 1, RootName, Fault);
  return Fault;
}

EFI_STATUS EFIAPI FakeVolume::Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                            const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  FakeVolume *Volume;
  HandleState &Directory = From(This, Volume);
  std::u16string Name(FileName);
  char Details[64];
  snprintf(Details, sizeof(Details), " %llX %llX", (unsigned long long)OpenMode,
           (unsigned long long)Attributes);
  Volume->Calls.push_back("Open " + Narrow(Name) + Details);
  bool FromRoot = Directory.Name == RootName;
  EXPECT_TRUE(FromRoot || Volume->Folders.count(Directory.Name) != 0)
      << "opened below " << Narrow(Directory.Name) << ", which is no folder";
  // A leading backslash starts again from the root, whichever handle the call is made on: from
  // folder acpi, the name \1 gives 1, while 1 gives acpi\1.
  std::u16string Path = !Name.empty() && Name[0] == u'\\' ? Name.substr(1)
                        : FromRoot                         ? Name
                                                           : Directory.Name + u"\\" + Name;
  const FAULT *Faulting = Volume->Fault(OPEN);
  EFI_STATUS Fault = Faulting == nullptr ? EFI_SUCCESS : Faulting->Status;
  // Records the call with its mode and attributes on each way out; without a second argument the
  // log shows that no handle was given.
  auto Answer = [&](EFI_STATUS Status, size_t Handle = NO_HANDLE) {
    CALL &Call = Volume->Record(OPEN, Handle, Path, Status);
    Call.Mode = OpenMode;
    Call.Attributes = Attributes;
    return Status;
  };
  // A warning without NoHandle passes this point: the open goes ahead and the warning is answered
  // at the end.
  if (EFI_ERROR(Fault) || (Faulting != nullptr && Faulting->NoHandle)) return Answer(Fault);
  if (EFI_ERROR(Volume->OpenStatus)) return Answer(Volume->OpenStatus);
  if (Volume->OpenGivesNoHandle) return Answer(Volume->OpenStatus);

  size_t Separator = Path.rfind(u'\\');
  // Only the nearest parent is looked up: acpi\1\dsdt.dat needs acpi\1 in Folders. A path with no
  // backslash lies in the root and needs no entry.
  if (Separator != std::u16string::npos && Volume->Folders.count(Path.substr(0, Separator)) == 0) {
    return Answer(EFI_NOT_FOUND);
  }
  bool Exists = Volume->Files.count(Path) != 0 || Volume->Folders.count(Path) != 0;
  bool Creates = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  // Comes before the answer for a missing file, so opening one for writing gives
  // EFI_WRITE_PROTECTED and not EFI_NOT_FOUND.
  if (Volume->ReadOnly && (Creates || (OpenMode & EFI_FILE_MODE_WRITE) != 0)) {
    return Answer(EFI_WRITE_PROTECTED);
  }
  if (!Exists && !Creates) return Answer(EFI_NOT_FOUND);
  if (!Exists && (Attributes & EFI_FILE_DIRECTORY) != 0) {
    Volume->Folders.insert(Path);
  } else if (!Exists) {
    // The lookup itself creates the file, empty. A file that exists is not cut when opened; its
    // old bytes stay until written over or resized.
    Volume->Files[Path];
  }
  *NewHandle = Volume->NewHandle(Path);
  return Answer(Fault != EFI_SUCCESS ? Fault : Volume->OpenStatus, Volume->States.size() - 1);
}

EFI_STATUS EFIAPI FakeVolume::Close(EFI_FILE_PROTOCOL *This) {
  FakeVolume *Volume;
  HandleState &Closing = From(This, Volume);
  Volume->Calls.push_back("Close " + Narrow(Closing.Name));
  // Closed before the fault is looked up, so an injected error cannot leave the handle open.
  Closing.Open = false;
  return Volume->Record(CLOSE, IdOf(This), Closing.Name, Volume->FaultStatus(CLOSE)).Status;
}

EFI_STATUS EFIAPI FakeVolume::Delete(EFI_FILE_PROTOCOL *This) {
  FakeVolume *Volume;
  HandleState &Deleting = From(This, Volume);
  Volume->Calls.push_back("Delete " + Narrow(Deleting.Name));
  Deleting.Open = false;
  EFI_STATUS Fault = Volume->FaultStatus(DELETE);
  EFI_STATUS Status = Fault != EFI_SUCCESS ? Fault : Volume->DeleteStatus;
  Volume->Record(DELETE, IdOf(This), Deleting.Name, Status);
  // Compared with success rather than tested with EFI_ERROR, so a warning also leaves the file in
  // place.
  if (Status != EFI_SUCCESS) return Status;
  auto File = Volume->Files.find(Deleting.Name);
  if (File == Volume->Files.end()) {
    ADD_FAILURE() << "Delete of " << Narrow(Deleting.Name) << ", which is no file";
    return EFI_SUCCESS;
  }
  // What the file took is free again.
  if (Volume->FreeBytes != ~(size_t)0) Volume->FreeBytes += File->second.size();
  Volume->Files.erase(File);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeVolume::Flush(EFI_FILE_PROTOCOL *This) {
  FakeVolume *Volume;
  HandleState &File = From(This, Volume);
  Volume->Calls.push_back("Flush");
  EFI_STATUS Fault = Volume->FaultStatus(FLUSH);
  EFI_STATUS Status = Fault != EFI_SUCCESS ? Fault : Volume->FlushStatus;
  return Volume->Record(FLUSH, IdOf(This), File.Name, Status).Status;
}

EFI_STATUS EFIAPI FakeVolume::Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  FakeVolume *Volume;
  HandleState &File = From(This, Volume);
  Volume->Calls.push_back("Write " + std::to_string(*BufferSize));
  // Kept for the log, because BufferSize is also the output and gets overwritten. Answer reads it
  // as the stored size, so it has to be set before Answer runs.
  size_t Asked = *BufferSize;
  auto Answer = [&](EFI_STATUS Status) {
    CALL &Call = Volume->Record(WRITE, IdOf(This), File.Name, Status);
    Call.Asked = Asked;
    Call.Stored = *BufferSize;
    return Status;
  };
  EFI_STATUS Fault = Volume->FaultStatus(WRITE);
  auto Failing = Volume->FailingWrites.find(File.Name);
  if (EFI_ERROR(Fault) || Failing != Volume->FailingWrites.end()) {
    EFI_STATUS Status = EFI_ERROR(Fault) ? Fault : Failing->second;
    // Used up only if it gave the answer; when an injected error went first, the entry waits for
    // the next write.
    if (!EFI_ERROR(Fault)) Volume->FailingWrites.erase(Failing);
    *BufferSize = 0;
    return Answer(Status);
  }
  if (EFI_ERROR(Volume->WriteStatus)) {
    *BufferSize = 0;
    return Answer(Volume->WriteStatus);
  }
  EXPECT_EQ(Volume->Folders.count(File.Name), 0u) << "write to folder " << Narrow(File.Name);
  // Asked for 100 bytes with a WriteLimit of 64 and 40 free, it stores 40, and 40 < 64 means the
  // volume is full. With 80 free it stores 64, which is a short write but not a full volume.
  size_t Stored = std::min<size_t>({*BufferSize, Volume->WriteLimit, Volume->FreeBytes});
  bool Full = Stored < std::min<size_t>(*BufferSize, Volume->WriteLimit);
  Volume->FreeBytes -= Stored;
  std::vector<UINT8> &Content = Volume->Files[File.Name];
  // Grows and never shrinks, so writing into a longer file keeps the bytes behind the write.
  if (Content.size() < File.Position + Stored) Content.resize(File.Position + Stored);
  // A write of nothing may meet null pointers on either side, which memcpy must not get.
  if (Stored != 0) std::memcpy(Content.data() + File.Position, Buffer, Stored);
  File.Position += Stored;
  *BufferSize = Stored;
  return Answer(Full ? EFI_VOLUME_FULL : Fault != EFI_SUCCESS ? Fault : Volume->WriteStatus);
}

EFI_STATUS EFIAPI FakeVolume::GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                               UINTN *BufferSize, VOID *Buffer) {
  FakeVolume *Volume;
  HandleState &File = From(This, Volume);
  Volume->Calls.push_back("GetInfo");
  EXPECT_EQ(std::memcmp(InformationType, &EFI_FILE_INFO_ID, sizeof(EFI_GUID)), 0);
  EFI_STATUS Fault = Volume->FaultStatus(GET_INFO);
  auto Answer = [&](EFI_STATUS Status) {
    return Volume->Record(GET_INFO, IdOf(This), File.Name, Status).Status;
  };
  if (EFI_ERROR(Fault)) return Answer(Fault);
  if (EFI_ERROR(Volume->GetInfoStatus)) return Answer(Volume->GetInfoStatus);
  size_t NameBytes = (File.Name.size() + 1) * sizeof(CHAR16);
  size_t Needed = sizeof(EFI_FILE_INFO) + NameBytes;
  // A caller may come with a small buffer first, learn the size of structure, name and terminator,
  // and call again.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return Answer(EFI_BUFFER_TOO_SMALL);
  }
  EFI_FILE_INFO Info{};
  Info.Size = Needed;
  Info.FileSize = Volume->Files[File.Name].size();
  // Rounded up to whole units of 512: 513 gives 1024, and 0 stays 0.
  Info.PhysicalSize = (Info.FileSize + 511) / 512 * 512;
  // SetInfo looks for this year again, to see that the caller passed on what it got.
  Info.ModificationTime.Year = 2026;
  std::memcpy(Buffer, &Info, sizeof(Info));
  std::memcpy(static_cast<UINT8 *>(Buffer) + sizeof(Info), File.Name.c_str(), NameBytes);
  *BufferSize = Needed;
  return Answer(Fault);
}

EFI_STATUS EFIAPI FakeVolume::SetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                               UINTN BufferSize, const VOID *Buffer) {
  FakeVolume *Volume;
  HandleState &File = From(This, Volume);
  EXPECT_EQ(std::memcmp(InformationType, &EFI_FILE_INFO_ID, sizeof(EFI_GUID)), 0);
  EFI_FILE_INFO Info;
  // Too short to hold the structure: answered before the call is recorded or counted for faults.
  if (BufferSize < sizeof(Info)) {
    ADD_FAILURE() << "SetInfo with " << BufferSize << " bytes";
    return EFI_DEVICE_ERROR;
  }
  std::memcpy(&Info, Buffer, sizeof(Info));
  Volume->Calls.push_back("SetInfo " + std::to_string(Info.FileSize));
  // Everything but the size must come back as GetInfo gave it.
  EXPECT_EQ(Info.Size, BufferSize);
  EXPECT_EQ(Info.ModificationTime.Year, 2026);
  EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(
                static_cast<const UINT8 *>(Buffer) + sizeof(Info))),
            File.Name);
  EFI_STATUS Fault = Volume->FaultStatus(SET_INFO);
  EFI_STATUS Status = EFI_ERROR(Fault) ? Fault : Volume->SetInfoStatus;
  Volume->Record(SET_INFO, IdOf(This), File.Name, EFI_ERROR(Status) ? Status : Fault).Mode =
      Info.FileSize;
  if (EFI_ERROR(Status)) return Status;
  // Cuts the file or fills it up with zero bytes; write positions stay where they were.
  Volume->Files[File.Name].resize(Info.FileSize);
  return Fault;
}

// Turns each UTF-16 unit from 0x80 up into a question mark, so different names can read alike in
// Calls; Log keeps the full path.
std::string Narrow(const std::u16string &Text) {
  std::string Result;
  for (char16_t Character : Text) Result += Character < 0x80 ? (char)Character : '?';
  return Result;
}
