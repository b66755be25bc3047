/*
 * Runs the capture against a fake TCG2 protocol and checks what it reports and saves about the
 * TPM: the event log, the PCRs and the TPM's lines in firmware.txt. The fixture installs the fake,
 * a device tree and a log in a block of its own; a test then changes the fake, calls Run and
 * compares console lines, saved files and, in places, the calls the fake recorded. Tests with a
 * table of cases run the capture once per case on the same firmware, so they clear the volume and
 * the output before each run. Expected PCR text is built from the fake's banks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/devicetree/DeviceTree.h"
#include "firmware/files/SimpleFileSystem.h"
#include "firmware/tpm/Tcg2.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/FakeTcg2.h"
#include "tests/host/SmbiosBuilder.h"
#include "tests/host/TestSupport.h"
#include "tests/host/TpmBuilder.h"

namespace {

// These are the algorithm ids that a TPM's answers carry, not the bits of the firmware's
// active-bank bitmap, in which SHA-256 is 0x2.
constexpr UINT16 SHA1 = 0x0004;
constexpr UINT16 SHA256 = 0x000B;

// Gives two digits for each byte, in order, and an empty string for no bytes; Digits has room for
// the two and their NUL.
std::string Hex(const std::vector<UINT8> &Bytes) {
  std::string Text;
  char Digits[3];
  for (UINT8 Byte : Bytes) {
    snprintf(Digits, sizeof(Digits), "%02X", Byte);
    Text += Digits;
  }
  return Text;
}

// The PCRs of the fake TPM's banks as tpm2_pcrread prints them: each
// bank's name, then each PCR it keeps, its number left-aligned in two
// places, and the value in upper-case hex.
std::string PcrText(const std::vector<std::pair<const char *, FakeTcg2::Bank>> &Banks) {
  std::string Text;
  char Line[32];
  for (const auto &[Name, Bank] : Banks) {
    Text += std::string("  ") + Name + ":\n";
    // PCRs are listed in ascending order, however the answers were split. One whose bit is clear
    // gets no line: a bank with Pcrs 0x810042 lists 1, 6, 16 and 23.
    for (UINT32 Pcr = 0; Pcr < 24; Pcr++) {
      if ((Bank.Pcrs >> Pcr & 1) == 0) continue;
      snprintf(Line, sizeof(Line), "    %-2u: 0x", Pcr);
      Text += Line + Hex(FakeTcg2::Value(Bank.Algorithm, Pcr, Bank.DigestSize)) + "\n";
    }
  }
  return Text;
}

// Error statuses have their top bit set, so on a 64-bit host EFI_DEVICE_ERROR is written as
// 0x8000000000000007.
std::u16string Status(EFI_STATUS Value) { return Text("status 0x%llX", (unsigned long long)Value); }

class TpmTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    Tcg2.Install(Firmware);
    // The device tree is the only table published, which is why a run counts one table as saved
    // although it finds no ACPI tables.
    Firmware.SetConfigurationTable({{EFI_DTB_TABLE_GUID, Tree.Data()}});
    PlaceLog(OVMF_LOG, OVMF_LOG_LAST);
  }

  // The log as the firmware keeps it, followed by what fills its area; the
  // block ends with a page, so that nothing past it can be read.
  void PlaceLog(const std::vector<UINT8> &Bytes, size_t Last, size_t Fill = 256) {
    // The new block is made before the old one is released, so the log's address can change with
    // each call.
    Log = std::make_unique<ExactBlock>(Bytes.size() + Fill, BlockPlace{.AtPageEnd = true});
    std::memcpy(Log->Data(), Bytes.data(), Bytes.size());
    // With a Fill of 0 the page ends at the log's last byte, so a walk that goes one byte too far
    // meets unreadable memory; with more, it meets bytes of 0xFF first.
    std::memset(Log->Data() + Bytes.size(), 0xFF, Fill);
    Tcg2.Location = AddressOf(*Log);
    // Last is an offset from the log's start, turned into the address the firmware would give for
    // its last event. It is not checked against the block, so that a test can point it outside the
    // log or into the middle of an event.
    Tcg2.LastEntry = Tcg2.Location + Last;
  }

  std::u16string TpmLines() { return LinesStartingWith(Firmware.Output(), u"TPM"); }

  // The address is taken from the fake at the time of the call, so the line has to be built after
  // the PlaceLog it describes. Rest begins with its own comma.
  std::u16string LogLine(const char *Rest) {
    return Text("TPM event log @ 0x%016llX%s\r\n", (unsigned long long)Tcg2.Location, Rest);
  }

  // firmware.txt's lines on the TPM.
  std::string TpmText() { return LinesStartingWith(AsText(File(u"firmware.txt")), "TPM"); }

  // The configuration table holds only a pointer to these bytes, so the block has to last through
  // every Run.
  ExactBlock Tree = BlockOf(EmptyDeviceTree());
  std::unique_ptr<ExactBlock> Log;
  FakeTcg2 Tcg2;
};

// The log up to the end of its last event, the PCRs of every active bank
// read right after it, a few at a time, and the TPM named in firmware.txt.
TEST_F(TpmTest, SavesTheLogAndThePcrsAndNamesTheTpm) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(),
            u"AcpiCapture: the firmware publishes no ACPI tables.\r\n" +
                Text("FDT @ 0x%016llX, length 0x48: fdt.dtb\r\n", AddressOf(Tree)) +
                StateLinesWith(u"TPM", LogLine(", length 0x10B, 2 events: tpm-eventlog.bin") +
                                           u"TPM PCRs, 48 in 2 banks: tpm-pcrs.txt\r\n") +
                SavedLine(1, "\\acpi\\1"));
  EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"fdt.dtb", u"tpm-eventlog.bin", u"tpm-pcrs.txt", u"firmware.txt", u"memmap.txt"}));
  // 0x10B is 267 bytes: the file stops at the end of the last event and leaves out the 256 bytes
  // of 0xFF that PlaceLog puts behind it.
  EXPECT_EQ(File(u"tpm-eventlog.bin"), OVMF_LOG);
  // An independent reader has to understand the file too. It counts the Spec ID event as 0, so the
  // S-CRTM version is event 1.
  std::string Events = RunOnFile(File(u"tpm-eventlog.bin"), "tpm2_eventlog");
  EXPECT_NE(Events.find("EventNum: 1\n  PCRIndex: 0\n  EventType: EV_S_CRTM_VERSION"), std::string::npos)
      << Events;
  EXPECT_EQ(AsText(File(u"tpm-pcrs.txt")), PcrText({{"sha1", Tcg2.Banks[0]}, {"sha256", Tcg2.Banks[1]}}));
  // Each version property gives two decimal numbers, its high half first: 0x20191023 gives 8217
  // and 4131, and 0x00163636 gives 22 and 13878.
  EXPECT_EQ(TpmText(), "TPM manufacturer: IBM\n"
                       "TPM firmware version: 8217.4131.22.13878\n"
                       "TPM active banks: sha1, sha256\n");

  // The banks first, then the log and the PCRs one right after the other.
  std::vector<std::string> Calls = {"GetActivePcrBanks", "GetEventLog"};
  // Three reads for each bank, at eight of its 24 PCRs an answer, then one command for the
  // properties. An event measured between reading the log and reading the PCRs would show in only
  // one of them, so no other call may come in between.
  Calls.insert(Calls.end(), 7, "SubmitCommand");
  EXPECT_EQ(Tcg2.Calls, Calls);
  EXPECT_EQ(Tcg2.LogFormats, std::vector<UINT32>{EFI_TCG2_EVENT_LOG_FORMAT_TCG_2});
  // Each read asks for what is left of the bank.
  EXPECT_EQ(Tcg2.Commands[0], FromHex("8001000000140000017e00000001000403ffffff"));
  // The bitmap's first byte stands for PCRs 0 to 7. The first answer gave those, so 00ffff asks
  // for 8 to 23, and the next read for 16 to 23.
  EXPECT_EQ(Tcg2.Commands[1], FromHex("8001000000140000017e0000000100040300ffff"));
  EXPECT_EQ(Tcg2.Commands[2], FromHex("8001000000140000017e000000010004030000ff"));
  // The next bank starts again with all 24 PCRs, whatever the bank before it gave.
  EXPECT_EQ(Tcg2.Commands[3], FromHex("8001000000140000017e00000001000b03ffffff"));
}

// However few PCRs each answer gives, and whichever a bank keeps, each is
// read once; a bank that keeps none has its name alone, as tpm2_pcrread
// prints it.
TEST_F(TpmTest, ThePcrsAreReadAsTheTpmGivesThem) {
  const struct {
    const char *Name;
    size_t PerAnswer;
    UINT32 Sha256Pcrs;
    const char *Line;
    // Reads of SHA-1, reads of SHA-256 and the properties command. A bank is done when nothing is
    // left to ask for or an answer gives no PCR: 24 PCRs at 8 an answer take 3 reads, but a bank
    // of PCRs 0 to 2 takes 2, the second asking for the other 21 and getting none. 0x810042 has
    // four PCRs, so at 2 an answer it takes two reads and an empty one.
    size_t Commands;
  } Cases[] = {
      {"one at a time", 1, 0xFFFFFF, "TPM PCRs, 48 in 2 banks: tpm-pcrs.txt\r\n", 24 + 24 + 1},
      {"three at a time", 3, 0xFFFFFF, "TPM PCRs, 48 in 2 banks: tpm-pcrs.txt\r\n", 8 + 8 + 1},
      {"a bank of three", 8, 0x000007, "TPM PCRs, 27 in 2 banks: tpm-pcrs.txt\r\n", 3 + 2 + 1},
      {"PCRs apart", 2, 0x810042, "TPM PCRs, 28 in 2 banks: tpm-pcrs.txt\r\n", 12 + 3 + 1},
      {"a bank of none", 8, 0, "TPM PCRs, 24 in 2 banks: tpm-pcrs.txt\r\n", 3 + 1 + 1},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Files left by the last pass must not answer for this one. The fake's list of commands is
    // emptied as well, since it is counted for each pass.
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    Tcg2.Commands.clear();
    Tcg2.PcrsPerAnswer = Case.PerAnswer;
    Tcg2.Banks[1].Pcrs = Case.Sha256Pcrs;

    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(TpmLines(), LogLine(", length 0x10B, 2 events: tpm-eventlog.bin") + Widen(Case.Line));
    EXPECT_EQ(AsText(File(u"tpm-pcrs.txt")), PcrText({{"sha1", Tcg2.Banks[0]}, {"sha256", Tcg2.Banks[1]}}));
    EXPECT_EQ(Tcg2.Commands.size(), Case.Commands);
  }
}

// A log the firmware does not give whole: what can be walked of it is
// saved, and the line says where it breaks; what cannot is not.
TEST_F(TpmTest, TheLineSaysWhatOfTheLogIsSaved) {
  // With the two default digests an event takes 72 bytes and its data: 12 before the digests, 22
  // and 34 for the digests with their algorithms, and 4 for the data's size. Starts[0] is the Spec
  // ID event, so the events added here are at Starts[1] to Starts[3].
  EventLog Three;
  Three.Add(0, 8, 0x11, 10);
  Three.Add(4, 0x80000003, 0x22, 0);
  Three.Add(7, 0x800000E0, 0x33, 33);
  std::vector<UINT8> Unknown = Three.Bytes;
  // The PCR, the type and the digest count fill an event's first 12 bytes, so this is the low byte
  // of its first digest's algorithm.
  Unknown[Three.Starts[2] + 12] = 0x0C;  // SHA-384, which the log's Spec ID event does not name
  std::vector<UINT8> NoSpecId = Three.Bytes;
  // The Spec ID event's data starts at 32, after the PCR, the type, a 20-byte digest and the
  // data's size. Offset 40 is therefore the E of "Event" in its signature.
  NoSpecId[40] = 'X';
  const std::vector<UINT8> Before(Three.Bytes.begin(), Three.Bytes.begin() + Three.Starts[2]);
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    // Where the firmware says the last event starts. Starts[3] is the true place. Starts[2] - 1
    // lies inside the first added event, so the walk steps from Starts[1] to Starts[2] without
    // landing on it. Starts[3] + 200 lies past the block, so the walk takes all four events and
    // then runs out of memory to read.
    size_t Last;
    size_t Fill;
    BOOLEAN Truncated;
    // The size of Saved fills %zX; the line for a log that is not saved has no place for it and
    // leaves it unused.
    const char *Line;
    std::vector<UINT8> Saved;
  } Cases[] = {
      {"whole", Three.Bytes, Three.Starts[3], 0, 0, ", length 0x%zX, 4 events: tpm-eventlog.bin", Three.Bytes},
      {"truncated by the firmware", Three.Bytes, Three.Starts[3], 16, 1,
       ", length 0x%zX, 4 events, truncated: tpm-eventlog.bin", Three.Bytes},
      {"its last event cut off by unreadable memory", Three.Bytes, Three.Starts[3] + 200, 0, 0,
       ", length 0x%zX, 4 events, then broken: runs into unreadable memory: tpm-eventlog.bin", Three.Bytes},
      {"cut in its last event",
       std::vector<UINT8>(Three.Bytes.begin(), Three.Bytes.end() - 1), Three.Starts[3], 0, 0,
       ", length 0x%zX, 3 events, then broken: runs into unreadable memory: tpm-eventlog.bin",
       std::vector<UINT8>(Three.Bytes.begin(), Three.Bytes.begin() + Three.Starts[3])},
      {"a digest the log's Spec ID event does not name", Unknown, Three.Starts[3], 0, 0,
       ", length 0x%zX, 2 events, then broken: unknown algorithm: tpm-eventlog.bin", Before},
      {"a last event inside another", Three.Bytes, Three.Starts[2] - 1, 0, 0,
       ", length 0x%zX, 2 events, then broken: passes the last event: tpm-eventlog.bin", Before},
      {"no Spec ID event", NoSpecId, Three.Starts[3], 0, 0, ", not saved: no Spec ID event", {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    PlaceLog(Case.Bytes, Case.Last, Case.Fill);
    Tcg2.Truncated = Case.Truncated;

    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(TpmLines(), LogLine(Narrow(Text(Case.Line, Case.Saved.size())).c_str()) +
                              u"TPM PCRs, 48 in 2 banks: tpm-pcrs.txt\r\n");
    // A log that is not saved must leave no file, not even an empty one.
    if (Case.Saved.empty()) {
      EXPECT_EQ(FilesIn(u"acpi\\1").count(u"tpm-eventlog.bin"), 0u);
    } else {
      EXPECT_EQ(File(u"tpm-eventlog.bin"), Case.Saved);
    }
  }
}

// A service that fails or a TPM that answers with an error or a lie costs
// its own file only, and the run's status stays as it was.
TEST_F(TpmTest, WhatFailsIsNotSavedAndTheLineSaysWhy) {
  ExactBlock Elsewhere(64, {.Unlisted = true});
  // Built once, as no case here moves the fixture's log. It also marks the cases in which the
  // log's file must exist.
  const std::u16string WholeLog = LogLine(", length 0x10B, 2 events: tpm-eventlog.bin");
  const std::u16string Pcrs = u"TPM PCRs, 48 in 2 banks: tpm-pcrs.txt\r\n";
  const std::string Named = "TPM manufacturer: IBM\nTPM firmware version: 8217.4131.22.13878\n";
  const struct {
    const char *Name;
    std::function<void(FakeTcg2 &)> Arrange;
    std::u16string Log;
    std::u16string Pcrs;
    // The first two lines come from a TPM command and the third from GetActivePcrBanks, so either
    // source can fail while the other is still reported.
    std::string Text;
  } Cases[] = {
      {"GetEventLog fails", [](FakeTcg2 &Tcg2) { Tcg2.LogStatus = EFI_DEVICE_ERROR; },
       u"TPM event log, not saved: " + Status(EFI_DEVICE_ERROR) + u"\r\n", Pcrs,
       Named + "TPM active banks: sha1, sha256\n"},
      {"a log at 0", [](FakeTcg2 &Tcg2) { Tcg2.Location = 0; }, u"TPM event log, not saved: empty\r\n", Pcrs,
       Named + "TPM active banks: sha1, sha256\n"},
      {"no last event", [](FakeTcg2 &Tcg2) { Tcg2.LastEntry = 0; }, u"", Pcrs, Named + "TPM active banks: sha1, sha256\n"},
      {"a log where no memory is", [&](FakeTcg2 &Tcg2) { Tcg2.Location = AddressOf(Elsewhere); }, u"", Pcrs,
       Named + "TPM active banks: sha1, sha256\n"},
      {"GetActivePcrBanks fails", [](FakeTcg2 &Tcg2) { Tcg2.BanksStatus = EFI_UNSUPPORTED; }, WholeLog,
       u"TPM PCRs, not saved: " + Status(EFI_UNSUPPORTED) + u"\r\n", Named + "TPM active banks: unknown\n"},
      {"no active bank", [](FakeTcg2 &Tcg2) { Tcg2.ActiveBanks = 0; }, WholeLog,
       u"TPM PCRs, 0 in 0 banks: tpm-pcrs.txt\r\n", Named + "TPM active banks: none\n"},
      {"banks beyond those known", [](FakeTcg2 &Tcg2) { Tcg2.ActiveBanks = 0x22; }, WholeLog,
       u"TPM PCRs, 24 in 1 banks: tpm-pcrs.txt\r\n", Named + "TPM active banks: sha256\n"},
      {"SubmitCommand fails", [](FakeTcg2 &Tcg2) { Tcg2.FailingCall = 1; }, WholeLog,
       u"TPM PCRs, not saved: " + Status(EFI_DEVICE_ERROR) + u"\r\n", Named + "TPM active banks: sha1, sha256\n"},
      {"a bank the TPM does not have", [](FakeTcg2 &Tcg2) { Tcg2.ActiveBanks |= EFI_TCG2_BOOT_HASH_ALG_SM3_256; },
       WholeLog, u"TPM PCRs, not saved: TPM error 0x1C3\r\n", Named + "TPM active banks: sha1, sha256, sm3_256\n"},
      {"an answer of PCRs not asked for",
       [](FakeTcg2 &Tcg2) {
         Tcg2.Rewrite = [](size_t Call, std::vector<UINT8> &Answer) {
           // Call 1 is the second read of SHA-1. PCR 0 came with the first answer, so it is no
           // longer among those asked for, and the good first answer is not saved either.
           if (Call == 1) Answer = PcrAnswer(SHA1, 0x1, {std::vector<UINT8>(20, 1)});
         };
       },
       WholeLog, u"TPM PCRs, not saved: answer does not parse\r\n", Named + "TPM active banks: sha1, sha256\n"},
      {"an answer of another bank",
       [](FakeTcg2 &Tcg2) {
         Tcg2.Rewrite = [](size_t Call, std::vector<UINT8> &Answer) {
           // Call 0 asks for SHA-1. The answer is well formed and its PCR was asked for; only its
           // bank is wrong.
           if (Call == 0) Answer = PcrAnswer(SHA256, 0x1, {std::vector<UINT8>(32, 1)});
         };
       },
       WholeLog, u"TPM PCRs, not saved: answer does not parse\r\n", Named + "TPM active banks: sha1, sha256\n"},
      {"an answer the firmware never writes",
       [](FakeTcg2 &Tcg2) { Tcg2.Rewrite = [](size_t, std::vector<UINT8> &Answer) { Answer.clear(); }; },
       WholeLog, u"TPM PCRs, not saved: answer does not parse\r\n",
       "TPM manufacturer: unknown\nTPM firmware version: unknown\nTPM active banks: sha1, sha256\n"},
      {"the properties fail", [](FakeTcg2 &Tcg2) { Tcg2.FailingCall = 6; }, WholeLog, Pcrs,
       "TPM manufacturer: unknown\nTPM firmware version: unknown\nTPM active banks: sha1, sha256\n"},
      // The pool fails from the log's reading on, and not once the PCRs
      // would have been read: their memory alone cannot be had.
      {"no memory for the PCRs",
       [&](FakeTcg2 &Tcg2) {
         Tcg2.OnCall = [&](const std::string &Call) {
           // The properties command comes after the PCRs and gives the pool back, so the TPM is
           // still named and the next case starts with memory.
           Firmware.AllocationsLeft = Call == "GetEventLog" ? 0 : ~(size_t)0;
         };
       },
       WholeLog, u"TPM PCRs, not saved: out of memory\r\n", Named + "TPM active banks: sha1, sha256\n"},
      // The firmware named the banks, none, whatever became of the PCRs.
      {"no active bank and no memory for the PCRs",
       [&](FakeTcg2 &Tcg2) {
         // No PCR is read here, yet the PCRs' memory is still asked for, so the line reports the
         // failure instead of 0 PCRs in 0 banks.
         Tcg2.ActiveBanks = 0;
         Tcg2.OnCall = [&](const std::string &Call) {
           Firmware.AllocationsLeft = Call == "GetEventLog" ? 0 : ~(size_t)0;
         };
       },
       WholeLog, u"TPM PCRs, not saved: out of memory\r\n", Named + "TPM active banks: none\n"},
      {"properties of a short name and no version",
       [](FakeTcg2 &Tcg2) { Tcg2.Properties = {{0x105, 0x41420000}, {0x10B, 1}}; }, WholeLog, Pcrs,
       "TPM manufacturer: AB\nTPM firmware version: unknown\nTPM active banks: sha1, sha256\n"},
      {"a name that cannot be printed",
       [](FakeTcg2 &Tcg2) { Tcg2.Properties = {{0x105, 0x0A7F4120}, {0x10B, 0x00070055}, {0x10C, 0x11CB0000}}; },
       WholeLog, Pcrs, "TPM manufacturer: ..A \nTPM firmware version: 7.85.4555.0\nTPM active banks: sha1, sha256\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    // Each case changes a new fake, so nothing it sets reaches the next one. The log's place is
    // copied before Arrange runs, because some cases overwrite it.
    FakeTcg2 Fresh;
    Fresh.Install(Firmware);
    Fresh.Location = Tcg2.Location;
    Fresh.LastEntry = Tcg2.LastEntry;
    Case.Arrange(Fresh);

    EXPECT_EQ(Run(), EFI_SUCCESS);
    std::u16string Log = Case.Log;
    // An empty Log in the table stands for a line that names the address Arrange left. A last
    // event at 0 makes the log empty; otherwise its address is one whose header cannot be read.
    if (Log.empty()) {
      Log = Fresh.LastEntry == 0 ? Text("TPM event log @ 0x%016llX, not saved: empty\r\n", (unsigned long long)Fresh.Location)
                                 : Text("TPM event log @ 0x%016llX, not saved: header unreadable\r\n",
                                        (unsigned long long)Fresh.Location);
    }
    EXPECT_EQ(TpmLines(), Log + Case.Pcrs);
    Names Files = FilesIn(u"acpi\\1");
    EXPECT_EQ(Files.count(u"tpm-eventlog.bin"), Case.Log == WholeLog ? 1u : 0u);
    EXPECT_EQ(Files.count(u"tpm-pcrs.txt"), Case.Pcrs.find(u"tpm-pcrs.txt") != std::u16string::npos ? 1u : 0u);
    EXPECT_EQ(TpmText(), Case.Text);
  }
  // Fresh is gone after each pass, so the fixture's own fake, which outlives the loop, is put
  // back.
  Tcg2.Install(Firmware);
}

// Without the protocol, the line and firmware.txt say so; nothing is asked.
TEST_F(TpmTest, WithoutTheProtocolTheLineSaysSo) {
  // Success with a null interface has to count as no protocol, just like EFI_NOT_FOUND.
  for (EFI_STATUS Located : {EFI_NOT_FOUND, EFI_SUCCESS}) {
    SCOPED_TRACE(Located);
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    Firmware.SetLocateResult(EFI_TCG2_PROTOCOL_GUID, Located, nullptr);

    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(TpmLines(), LinesStartingWith(StateLines(), u"TPM"));
    EXPECT_EQ(TpmText(), LinesStartingWith(StateText(), "TPM"));
    EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"fdt.dtb", u"firmware.txt", u"memmap.txt"}));
  }
  // The fixture's fake was installed in SetUp, so an empty list shows that neither run reached it.
  EXPECT_TRUE(Tcg2.Calls.empty());
}

// Where no folder can be made, the lines name no file; a file that cannot
// be written fails the run with its status, and is deleted, while the
// other files are saved.
TEST_F(TpmTest, FilesThatCannotBeWrittenAreNotLeft) {
  FakeVolume ReadOnly;
  ReadOnly.ReadOnly = true;
  Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, ReadOnly.Protocol());
  EXPECT_EQ(Run(), EFI_WRITE_PROTECTED);
  // The log and the PCRs are still read and counted; only the file names at the ends of the lines
  // are missing.
  EXPECT_EQ(TpmLines(), LogLine(", length 0x10B, 2 events") + u"TPM PCRs, 48 in 2 banks\r\n");
  EXPECT_TRUE(ReadOnly.Files.empty());

  for (const char16_t *Failing : {u"acpi\\1\\tpm-eventlog.bin", u"acpi\\1\\tpm-pcrs.txt"}) {
    SCOPED_TRACE(Narrow(Failing));
    FakeVolume Failed;
    Failed.FailingWrites[Failing] = EFI_DEVICE_ERROR;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, Failed.Protocol());
    Firmware.ClearOutput();
    EXPECT_EQ(Run(), EFI_DEVICE_ERROR);
    EXPECT_EQ(Failed.Files.count(Failing), 0u);
    // A full run saves five files, so exactly the failing one is missing.
    EXPECT_EQ(Failed.Files.size(), 4u) << "fdt.dtb, memmap.txt, firmware.txt and the other TPM file";
    std::u16string Output = Firmware.Output();
    // The summary follows the error line directly and still counts the device tree as its one
    // table: a TPM file that fails changes the status, not the count.
    EXPECT_NE(Output.find(Text("AcpiCapture: cannot write \\%s: status 0x%llX\r\nAcpiCapture: 1 tables saved",
                               Narrow(Failing).c_str(), (unsigned long long)EFI_DEVICE_ERROR)),
              std::u16string::npos)
        << Narrow(Output);
  }
}

}  // namespace
