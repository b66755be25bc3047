/*
 * Runs the whole capture against a fake firmware whose Secure Boot variables the tests arrange,
 * and checks the console, secureboot.txt, the .esl files and the state lines of firmware.txt. The
 * databases are built once at the top, so expected lengths come from the same bytes the variables
 * hold. The fixture publishes an XSDT without tables, which leaves the state lines easy to cut out
 * of the output. Tests that go through several cases keep one firmware but give each case a volume
 * of its own and clear the console before it runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/files/SimpleFileSystem.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/SecureBootBuilder.h"
#include "tests/host/TestSupport.h"

namespace {

const Der DEBIAN = Certificate({{{{10, UTF8_STRING, "Debian"}}, {{3, UTF8_STRING, "Debian PK"}}},
                                {{{10, UTF8_STRING, "Debian"}}, {{3, UTF8_STRING, "Debian PK"}}},
                                UTC_TIME,
                                "290705234249Z"});
// Issuer and subject differ here, unlike in DEBIAN, so a line that swapped the two would not match
// KEK_CA_LINE. The initializer gives the issuer first, the line the subject first.
const Der KEK_CA = Certificate({{{{3, PRINTABLE_STRING, "Microsoft Root"}}},
                                {{{3, PRINTABLE_STRING, "Microsoft KEK CA 2023"}}},
                                UTC_TIME,
                                "380302205119Z"});
// What openssl x509 -subject -issuer -enddate shows of them, as the lines
// give it.
const std::string DEBIAN_LINE =
    "X.509 subject CN = Debian PK; issuer CN = Debian PK; notAfter 2029-07-05 23:42:49 UTC";
const std::string KEK_CA_LINE =
    "X.509 subject CN = Microsoft KEK CA 2023; issuer CN = Microsoft Root; notAfter 2038-03-02 "
    "20:51:19 UTC";

const std::vector<UINT8> PK = SignatureList(X509_TYPE, {DEBIAN}, 0, GLOBAL_VARIABLES);
// Two lists of one certificate each, so KEK 0 and KEK 1 come from different lists and the
// numbering has to carry on from one to the next.
const std::vector<UINT8> KEK = PK + SignatureList(X509_TYPE, {KEK_CA});
const std::vector<UINT8> DB =
    SignatureList(X509_TYPE, {KEK_CA}) + SignatureList(SHA256_TYPE, {Der(32, 0x5D)});
const std::vector<UINT8> DBX = SignatureList(SHA256_TYPE, {Der(32, 0xE3), Der(32, 0xB0)});

// Each line with its LF.
std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) Text += Line + "\n";
  return Text;
}

std::string Hex(UINT8 Byte, size_t Count) {
  std::string Text;
  char Digits[3];
  snprintf(Digits, sizeof(Digits), "%02x", Byte);
  for (size_t Index = 0; Index < Count; Index++) Text += Digits;
  return Text;
}

class SecureBootTest : public CaptureTest {
 protected:
  // The base must be set up before Publish hands over the RSDP. Both tables are members and so
  // already exist by then.
  void SetUp() override {
    CaptureTest::SetUp();
    Publish({&Rsdp});
  }

  // The console's lines after the tables', without the last.
  std::u16string StateOutput() {
    // The XSDT's line is the last of the tables' here, because the XSDT lists none. The slice
    // starts past that line's CR LF, hence the 2, and ends where the last "AcpiCapture: " begins.
    std::u16string Output = Firmware.Output();
    size_t Start = Output.find(u"\r\n", Output.find(u"XSDT @")) + 2;
    size_t End = Output.rfind(u"AcpiCapture: ");
    return Output.substr(Start, End - Start);
  }

  // firmware.txt's lines between the system record and the configuration table.
  std::string Facts() {
    std::string Text = AsText(File(u"firmware.txt"));
    size_t Start = Text.find('\n', Text.find("System UUID: ")) + 1;
    return Text.substr(Start, Text.find("Configuration table: ") - Start);
  }

  void Modes(UINT8 SecureBoot, UINT8 SetupMode) {
    Firmware.SetVariable(u"SecureBoot", GLOBAL_VARIABLES, {SecureBoot}, 0x6);
    Firmware.SetVariable(u"SetupMode", GLOBAL_VARIABLES, {SetupMode}, 0x6);
  }

  // Must be declared before Rsdp: members are initialized in order of declaration, and Rsdp takes
  // this block's address.
  ExactBlock Xsdt = MakeValidXsdt({});
  ExactBlock Rsdp = MakeValidRsdp({.RsdtAddress = 0, .XsdtAddress = AddressOf(Xsdt)});
};

TEST_F(SecureBootTest, TheModesAndEveryDatabaseAreSavedAndTold) {
  Modes(1, 0);
  Firmware.SetVariable(u"AuditMode", GLOBAL_VARIABLES, {0}, 0x6);
  Firmware.SetVariable(u"PK", GLOBAL_VARIABLES, PK, 0x27);
  Firmware.SetVariable(u"KEK", GLOBAL_VARIABLES, KEK, 0x27);
  Firmware.SetVariable(u"db", IMAGE_SECURITY_DATABASE, DB, 0x27);
  Firmware.SetVariable(u"dbx", IMAGE_SECURITY_DATABASE, DBX, 0x27);
  // A list of no signatures is still 28 bytes (0x1C) of header, so dbt is saved as a file while
  // its text reads empty.
  Firmware.SetVariable(u"dbt", IMAGE_SECURITY_DATABASE, SignatureList(SHA256_TYPE, {}), 0x27);
  // Of the same names under the other GUID: not what is read.
  Firmware.SetVariable(u"dbr", GLOBAL_VARIABLES, DBX);
  Firmware.SetVariable(u"PK", IMAGE_SECURITY_DATABASE, DBX);

  EXPECT_EQ(Run(), EFI_SUCCESS);
  // dbr has no console line although secureboot.txt has "dbr: absent". Across these tests an
  // absent PK, KEK, db or dbx gets a "not saved: absent" line, an absent dbt or dbr none.
  EXPECT_EQ(StateOutput(),
            StateLinesWith(
                u"Secure Boot",
                u"Secure Boot: SecureBoot 1, SetupMode 0, AuditMode 0, DeployedMode absent: "
                u"secureboot.txt\r\n" +
                Text("Secure Boot PK, length 0x%zX: PK.esl\r\n", PK.size()) +
                Text("Secure Boot KEK, length 0x%zX: KEK.esl\r\n", KEK.size()) +
                Text("Secure Boot db, length 0x%zX: db.esl\r\n", DB.size()) +
                Text("Secure Boot dbx, length 0x%zX: dbx.esl\r\n", DBX.size()) +
                u"Secure Boot dbt, length 0x1C: dbt.esl\r\n"));
  EXPECT_EQ(File(u"PK.esl"), PK);
  EXPECT_EQ(File(u"KEK.esl"), KEK);
  EXPECT_EQ(File(u"db.esl"), DB);
  EXPECT_EQ(File(u"dbx.esl"), DBX);
  EXPECT_EQ(File(u"dbt.esl"), SignatureList(SHA256_TYPE, {}));
  EXPECT_EQ(FilesIn(u"acpi\\1").count(u"dbr.esl"), 0u);
  EXPECT_EQ(AsText(File(u"secureboot.txt")),
            Joined({"Secure Boot: SecureBoot 1, SetupMode 0, AuditMode 0, DeployedMode absent",
                    "PK 0: " + DEBIAN_LINE, "KEK 0: " + DEBIAN_LINE, "KEK 1: " + KEK_CA_LINE,
                    "db 0: " + KEK_CA_LINE, "db 1: SHA-256 " + Hex(0x5D, 32),
                    "dbx 0: SHA-256 " + Hex(0xE3, 32), "dbx 1: SHA-256 " + Hex(0xB0, 32),
                    "dbt: empty", "dbr: absent"}));
  EXPECT_EQ(Facts(),
            StateTextWith("Secure Boot", "Secure Boot: SecureBoot 1, SetupMode 0, AuditMode 0, "
                                         "DeployedMode absent\n"));
}

// A variable that cannot be read, or a mode of another size than one
// byte, is told as such; a database whose lists break is saved all the
// same, its text saying where.
TEST_F(SecureBootTest, WhatCannotBeReadIsToldAndWhatBreaksIsSavedAllTheSame) {
  Modes(0, 1);
  // Replaces the one-byte SetupMode that Modes has just stored, leaving SecureBoot 0 as the only
  // mode with a value to show.
  Firmware.SetVariable(u"SetupMode", GLOBAL_VARIABLES, {1, 0});
  Firmware.SetVariable(u"DeployedMode", GLOBAL_VARIABLES, {1, 1, 1});
  // AuditMode was never set, yet the forced status makes it unreadable, not absent: the status
  // decides between the two words.
  Firmware.VariableStatus[u"AuditMode"] = EFI_DEVICE_ERROR;
  // KEK has good contents behind its error, so a capture that ignored the status would write
  // KEK.esl and fail the file list below.
  Firmware.SetVariable(u"KEK", GLOBAL_VARIABLES, KEK);
  Firmware.VariableStatus[u"KEK"] = EFI_DEVICE_ERROR;
  std::vector<UINT8> Broken = DBX;
  // Offset 16 is SignatureListSize, right after the 16-byte type. The list then claims 125 bytes
  // where 124 are left, one too many.
  Put32(Broken, 16, (UINT32)DBX.size() + 1);
  Firmware.SetVariable(u"db", IMAGE_SECURITY_DATABASE, DB + Broken);
  Firmware.SetVariable(u"dbr", IMAGE_SECURITY_DATABASE, DBX);
  Firmware.VariableStatus[u"dbt"] = EFI_OUT_OF_RESOURCES;

  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(StateOutput(),
            StateLinesWith(
                u"Secure Boot",
                u"Secure Boot: SecureBoot 0, SetupMode (2 bytes), AuditMode unreadable, DeployedMode "
                u"(3 bytes): secureboot.txt\r\n"
                u"Secure Boot PK, not saved: absent\r\n"
                u"Secure Boot KEK, not saved: unreadable\r\n" +
                Text("Secure Boot db, length 0x%zX: db.esl\r\n", DB.size() + DBX.size()) +
                u"Secure Boot dbx, not saved: absent\r\n"
                u"Secure Boot dbt, not saved: unreadable\r\n" +
                Text("Secure Boot dbr, length 0x%zX: dbr.esl\r\n", DBX.size())));
  // The whole variable is saved, the broken list included; only the text stops at the break.
  EXPECT_EQ(File(u"db.esl"), DB + Broken);
  EXPECT_EQ(File(u"dbr.esl"), DBX);
  // The complete content of the folder: PK and dbx (absent) and KEK and dbt (unreadable) leave no
  // file, not even an empty one.
  EXPECT_EQ(FilesIn(u"acpi\\1"),
            (Names{u"acpidump.txt", u"rsdp.dat", u"xsdt.dat", u"secureboot.txt", u"db.esl",
                   u"dbr.esl", u"firmware.txt", u"memmap.txt"}));
  char Break[80];
  // Positions count from the start of the variable, not of the list, so the field at 16 in Broken
  // is at DB.size() + 16. DB's size depends on the encoded certificate, so the line is computed.
  snprintf(Break, sizeof(Break), "db: malformed at byte 0x%zX: SignatureListSize 0x%zX",
           DB.size() + 16, DBX.size() + 1);
  EXPECT_EQ(AsText(File(u"secureboot.txt")),
            Joined({"Secure Boot: SecureBoot 0, SetupMode (2 bytes), AuditMode unreadable, "
                    "DeployedMode (3 bytes)",
                    "PK: absent", "KEK: unreadable", "db 0: " + KEK_CA_LINE,
                    "db 1: SHA-256 " + Hex(0x5D, 32), Break, "dbx: absent", "dbt: unreadable",
                    "dbr 0: SHA-256 " + Hex(0xE3, 32), "dbr 1: SHA-256 " + Hex(0xB0, 32)}));
  EXPECT_EQ(Facts(), StateTextWith("Secure Boot",
                                    "Secure Boot: SecureBoot 0, SetupMode (2 bytes), AuditMode "
                                    "unreadable, DeployedMode (3 bytes)\n"));
}

// Firmware where none of the variables can be read, for whatever reason,
// gets one line and no file of them: that is no error.
TEST_F(SecureBootTest, WithoutAnyVariableThereIsOneLineAndNoFile) {
  const struct {
    const char *Name;
    void (*Arrange)(FakeFirmware &);
  } Cases[] = {
      {"no variables", [](FakeFirmware &) {}},
      {"no variable service",
       [](FakeFirmware &Firmware) { Firmware.RuntimeServices.GetVariable = nullptr; }},
      {"no runtime services",
       [](FakeFirmware &Firmware) { Firmware.SystemTable.RuntimeServices = nullptr; }},
      {"reads that fail",
       [](FakeFirmware &Firmware) {
         for (const char16_t *Name : {u"SecureBoot", u"SetupMode", u"AuditMode", u"DeployedMode",
                                      u"PK", u"KEK", u"db", u"dbx", u"dbt", u"dbr"}) {
           // The names with a lower-case d are the databases under the image security GUID. The
           // comparison is case-sensitive, so DeployedMode goes with the global variables.
           Firmware.SetVariable(Name, Name[0] == u'd' ? IMAGE_SECURITY_DATABASE : GLOBAL_VARIABLES,
                                {1});
           Firmware.VariableStatus[Name] = EFI_UNSUPPORTED;
         }
       }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A volume of its own makes each run's folder acpi\1 again and keeps files of earlier cases
    // out of the search below.
    FakeVolume CaseVolume;
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
    // StateOutput looks for the first XSDT line and the last AcpiCapture line, so output left from
    // an earlier run would mix two runs.
    Firmware.ClearOutput();
    Case.Arrange(Firmware);

    EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    EXPECT_EQ(LinesStartingWith(StateOutput(), u"Secure Boot"),
              LinesStartingWith(StateLines(), u"Secure Boot"));
    for (const auto &Found : CaseVolume.Files) {
      EXPECT_TRUE(Found.first.find(u".esl") == std::u16string::npos &&
                  Found.first.find(u"secureboot.txt") == std::u16string::npos)
          << Narrow(Found.first);
    }
    std::string Text = AsText(CaseVolume.Files.at(u"acpi\\1\\firmware.txt"));
    EXPECT_EQ(LinesStartingWith(Text, "Secure Boot"), LinesStartingWith(StateText(), "Secure Boot"));
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
  }
}

// A file that cannot be written is deleted and ends the run with its
// status, the others saved all the same; where no folder can be made, no
// line names a file.
TEST_F(SecureBootTest, FilesThatCannotBeWrittenFailTheRun) {
  Modes(1, 0);
  Firmware.SetVariable(u"PK", GLOBAL_VARIABLES, PK);
  Firmware.SetVariable(u"dbx", IMAGE_SECURITY_DATABASE, DBX);
  auto Failed = [](const char *Path, EFI_STATUS Status) {
    return Text("AcpiCapture: cannot write %s: status 0x%llX\r\n", Path,
                (unsigned long long)Status);
  };
  // Hides the fixture's Modes from here on, so the modes have to be set above this line.
  const std::u16string Modes =
      u"Secure Boot: SecureBoot 1, SetupMode 0, AuditMode absent, DeployedMode absent";
  const struct {
    const char *Name;
    void (*Arrange)(FakeVolume &);
    std::u16string Lines;
    EFI_STATUS Status;
    Names Saved;
  } Cases[] = {
      {"a database",
       [](FakeVolume &Volume) { Volume.FailingWrites[u"acpi\\1\\dbx.esl"] = EFI_DEVICE_ERROR; },
       Modes + u": secureboot.txt\r\n" +
           Text("Secure Boot PK, length 0x%zX: PK.esl\r\n", PK.size()) +
           u"Secure Boot KEK, not saved: absent\r\nSecure Boot db, not saved: absent\r\n" +
           Text("Secure Boot dbx, length 0x%zX: dbx.esl\r\n", DBX.size()) +
           Failed("\\acpi\\1\\dbx.esl", EFI_DEVICE_ERROR),
       EFI_DEVICE_ERROR,
       {u"secureboot.txt", u"PK.esl"}},
      {"secureboot.txt",
       [](FakeVolume &Volume) {
         Volume.FailingWrites[u"acpi\\1\\secureboot.txt"] = EFI_VOLUME_FULL;
       },
       Modes + u": secureboot.txt\r\n" +
           Text("Secure Boot PK, length 0x%zX: PK.esl\r\n", PK.size()) +
           u"Secure Boot KEK, not saved: absent\r\nSecure Boot db, not saved: absent\r\n" +
           Text("Secure Boot dbx, length 0x%zX: dbx.esl\r\n", DBX.size()) +
           Failed("\\acpi\\1\\secureboot.txt", EFI_VOLUME_FULL),
       EFI_VOLUME_FULL,
       {u"PK.esl", u"dbx.esl"}},
      {"no folder",
       [](FakeVolume &Volume) { Volume.ReadOnly = true; },
       Modes + u"\r\n" + Text("Secure Boot PK, length 0x%zX\r\n", PK.size()) +
           u"Secure Boot KEK, not saved: absent\r\nSecure Boot db, not saved: absent\r\n" +
           Text("Secure Boot dbx, length 0x%zX\r\n", DBX.size()) +
           Failed("\\acpi", EFI_WRITE_PROTECTED),
       EFI_WRITE_PROTECTED,
       {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FakeVolume CaseVolume;
    Case.Arrange(CaseVolume);
    Firmware.InstallProtocol(Disk, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, CaseVolume.Protocol());
    Firmware.ClearOutput();

    // With no folder, nothing is saved and the lines drop their file names, yet the lengths are
    // still told and the status is that of making \acpi.
    EXPECT_EQ(CaptureMain(Firmware.ImageHandle, &Firmware.SystemTable), Case.Status);
    std::u16string Output = Firmware.Output();
    // Joining two filtered texts checks the lines and the order within each kind, but not how
    // failures and Secure Boot lines interleave.
    EXPECT_EQ(LinesStartingWith(Output, u"Secure Boot") + LinesStartingWith(Output, u"AcpiCapture: cannot"),
              Case.Lines);
    Names Saved;
    for (const auto &Found : CaseVolume.Files) {
      // What follows the last backslash. Were there none, npos + 1 would wrap to 0 and give the
      // whole name.
      std::u16string Name = Found.first.substr(Found.first.rfind(u'\\') + 1);
      if (Name.find(u".esl") != std::u16string::npos || Name == u"secureboot.txt")
        Saved.insert(Name);
    }
    // The file whose write failed must be missing here: one left behind half written would be
    // found in Files.
    EXPECT_EQ(Saved, Case.Saved);
    EXPECT_EQ(CaseVolume.HandlesStillOpen(), 0u);
    EXPECT_EQ(Firmware.PoolInUse(), 0u);
  }
}

}  // namespace
