/*
 * Runs the file writer against a fake volume and compares its status, the exact sequence of file
 * calls and what is left on the volume. A table of cases makes opening, writing or flushing fail
 * in turn, and one loop takes each case through CreateFile, WriteFile per piece and FinishFile. A
 * second test makes the deletion itself fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/files/FileWriter.h"
#include "tests/host/ExactBlock.h"
#include "tests/host/FakeFileSystem.h"

namespace {

using Calls = std::vector<std::string>;

constexpr EFI_STATUS WarnWriteFailure = 3;  // a warning: top bit clear

// One run of the writer: how the volume misbehaves, the sizes written one after another, and what
// must come of it.
struct WriterCase {
  const char *Name;
  void (*Arrange)(FakeVolume &);
  std::vector<size_t> Pieces;
  EFI_STATUS Status;
  Calls Expected;  // after OpenVolume, before the root's Close
  bool Left;       // whether a file is left, holding every piece
};

// In the Open line, 8000000000000003 is the mode: create, write and read. In the full-volume case
// 120 bytes are free, so the piece of 100 fits and the 30 after it does not; the 10 must never
// reach the volume.
const WriterCase Cases[] = {
    {"one piece", [](FakeVolume &) {}, {100}, EFI_SUCCESS,
     {"Open out.bin 8000000000000003 0", "Write 100", "Flush", "Close out.bin"}, true},
    {"several pieces", [](FakeVolume &) {}, {100, 1, 50}, EFI_SUCCESS,
     {"Open out.bin 8000000000000003 0", "Write 100", "Write 1", "Write 50", "Flush",
      "Close out.bin"},
     true},
    {"warnings are no failures",
     [](FakeVolume &Volume) {
       // All three steps warn at once, and the file must still be flushed, closed and kept.
       Volume.OpenStatus = WarnWriteFailure;
       Volume.WriteStatus = WarnWriteFailure;
       Volume.FlushStatus = WarnWriteFailure;
     },
     {100}, EFI_SUCCESS,
     {"Open out.bin 8000000000000003 0", "Write 100", "Flush", "Close out.bin"}, true},
    {"open fails", [](FakeVolume &Volume) { Volume.OpenStatus = EFI_WRITE_PROTECTED; }, {100},
     EFI_WRITE_PROTECTED, {"Open out.bin 8000000000000003 0"}, false},
    {"open gives no handle", [](FakeVolume &Volume) { Volume.OpenGivesNoHandle = true; }, {100},
     EFI_DEVICE_ERROR, {"Open out.bin 8000000000000003 0"}, false},
    {"write error", [](FakeVolume &Volume) { Volume.WriteStatus = EFI_DEVICE_ERROR; }, {100},
     EFI_DEVICE_ERROR, {"Open out.bin 8000000000000003 0", "Write 100", "Delete out.bin"}, false},
    {"short write", [](FakeVolume &Volume) { Volume.WriteLimit = 99; }, {100}, EFI_VOLUME_FULL,
     {"Open out.bin 8000000000000003 0", "Write 100", "Delete out.bin"}, false},
    // Nothing is written after the piece that failed.
    {"volume full", [](FakeVolume &Volume) { Volume.FreeBytes = 120; }, {100, 30, 10},
     EFI_VOLUME_FULL,
     {"Open out.bin 8000000000000003 0", "Write 100", "Write 30", "Delete out.bin"}, false},
    {"a first piece failing with a device error",
     [](FakeVolume &Volume) { Volume.FailingWrites[u"out.bin"] = EFI_DEVICE_ERROR; },
     {100, 50}, EFI_DEVICE_ERROR,
     {"Open out.bin 8000000000000003 0", "Write 100", "Delete out.bin"}, false},
    {"flush error", [](FakeVolume &Volume) { Volume.FlushStatus = EFI_DEVICE_ERROR; }, {100},
     EFI_DEVICE_ERROR,
     {"Open out.bin 8000000000000003 0", "Write 100", "Flush", "Delete out.bin"}, false},
    {"flush finds the volume full", [](FakeVolume &Volume) { Volume.FlushStatus = EFI_VOLUME_FULL; },
     {100, 50}, EFI_VOLUME_FULL,
     {"Open out.bin 8000000000000003 0", "Write 100", "Write 50", "Flush", "Delete out.bin"},
     false},
};

TEST(FileWriterTest, AFileIsWrittenWholeOrNotLeftAtAll) {
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FakeVolume Volume;
    Case.Arrange(Volume);
    EFI_FILE_PROTOCOL *Root = nullptr;
    ASSERT_EQ(Volume.Protocol()->OpenVolume(Volume.Protocol(), &Root), EFI_SUCCESS);
    size_t Total = 0;
    for (size_t Size : Case.Pieces) Total += Size;
    ExactBlock Bytes(Total);
    // No case writes more than 151 bytes, so each byte value occurs once and a piece written from
    // the wrong offset shows.
    for (size_t Index = 0; Index < Total; Index++) Bytes.Data()[Index] = (UINT8)(Index * 7);

    FILE_WRITER Writer;
    EFI_STATUS Status = CreateFile(Writer, Root, u"out.bin");
    // When creating fails, its own status is the result, and neither WriteFile nor FinishFile is
    // called.
    if (!EFI_ERROR(Status)) {
      size_t Offset = 0;
      for (size_t Size : Case.Pieces) {
        // Later pieces are handed over even after one has failed: the writer has to remember the
        // failure, skip them, and report it from FinishFile.
        WriteFile(Writer, Bytes.Data() + Offset, Size);
        Offset += Size;
      }
      Status = FinishFile(Writer);
    }
    // Closed before the checks, so that the call log ends with the root and no handle should
    // remain open.
    Root->Close(Root);

    EXPECT_EQ(Status, Case.Status);
    Calls Expected = {"OpenVolume"};
    Expected.insert(Expected.end(), Case.Expected.begin(), Case.Expected.end());
    Expected.push_back("Close (root)");
    EXPECT_EQ(Volume.Calls, Expected);
    EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
    if (Case.Left) {
      EXPECT_EQ(Volume.Files.at(u"out.bin"), std::vector<UINT8>(Bytes.Data(), Bytes.Data() + Total));
    } else {
      EXPECT_EQ(Volume.Files.count(u"out.bin"), 0u);
    }
  }
}

// Delete closes the handle even when it cannot delete: the failure stays the
// file's status, and nothing else is tried on the handle.
TEST(FileWriterTest, ADeleteThatFailsStillClosesAndKeepsTheFirstFailure) {
  // One status is a warning and the other an error; neither may replace the status of the write.
  for (EFI_STATUS DeleteStatus : {EFI_WARN_DELETE_FAILURE, EFI_DEVICE_ERROR}) {
    SCOPED_TRACE(DeleteStatus);
    FakeVolume Volume;
    // Only 10 of the 40 bytes are taken, a short write, which the writer turns into
    // EFI_VOLUME_FULL.
    Volume.WriteLimit = 10;
    Volume.DeleteStatus = DeleteStatus;
    EFI_FILE_PROTOCOL *Root = nullptr;
    ASSERT_EQ(Volume.Protocol()->OpenVolume(Volume.Protocol(), &Root), EFI_SUCCESS);
    ExactBlock Bytes(40);
    FILE_WRITER Writer;
    ASSERT_EQ(CreateFile(Writer, Root, u"out.bin"), EFI_SUCCESS);
    WriteFile(Writer, Bytes.Data(), Bytes.Size());
    EXPECT_EQ(FinishFile(Writer), EFI_VOLUME_FULL);
    Root->Close(Root);
    // There is no Close for out.bin: Delete has already given up the handle.
    EXPECT_EQ(Volume.Calls, (Calls{"OpenVolume", "Open out.bin 8000000000000003 0", "Write 40",
                                   "Delete out.bin", "Close (root)"}));
    EXPECT_EQ(Volume.HandlesStillOpen(), 0u);
  }
}

}  // namespace
