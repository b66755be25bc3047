// secureboot.txt, the .esl files and their lines, by docs/secure-boot.md:
// each database exactly as GetVariable returns it, the modes line exactly;
// each signature's line, which the signature lists' and certificates'
// readers make (each has a fuzz target of its own), by its form: numbered
// from 0 across the database, then perhaps where its lists break.
#include <regex>

#include "tests/fuzz/model/ConfigurationGuids.h"
#include "tests/fuzz/model/State.h"
#include "tests/fuzz/model/Text.h"

namespace {

constexpr const char *TEXT_FILE = "secureboot.txt";
constexpr const char *MODES[] = {"SecureBoot", "SetupMode", "AuditMode", "DeployedMode"};
constexpr const char *DATABASES[] = {"PK", "KEK", "db", "dbx", "dbt", "dbr"};
constexpr const char *GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char *SECURITY_DATABASE = "d719b2cb-3d3a-4596-a3bc-dad00e67656f";

std::u16string Wide16(const char *Name) {
  std::u16string Wide;
  for (; *Name != 0; Name++) Wide += (char16_t)*Name;
  return Wide;
}

VARIABLE_READ Read(const FuzzFirmware &World, const STATE_SERVICES &Services, const char *Name) {
  // Names starting with a lower-case db are looked up under the security database's GUID, PK, KEK
  // and the modes under the global one; DeployedMode stays out of the test by its capital D.
  bool Database = Name[0] == 'd' && Name[1] == 'b';
  return ReadOf(World, Services, Wide16(Name),
                GuidFromText(Database ? SECURITY_DATABASE : GLOBAL));
}

// A database's lines in secureboot.txt: "NAME N: ..." from 0 on, perhaps
// closed by where its lists break, or that break alone, or "NAME: empty".
std::string CheckDatabase(const std::string &Name, const std::vector<std::string> &Lines) {
  // Matched against the whole of what follows the "NAME N: " prefix, so trailing text fails. Being
  // static, the expression is compiled once, at the first call.
  static const std::regex Signature(
      "(X\\.509( subject .*; issuer .*; notAfter [0-9]{4}-[0-9]{2}-[0-9]{2} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC|, malformed at byte 0x[0-9A-F]+)|"
      "(SHA-1|SHA-224|SHA-256|SHA-384|SHA-512|X\\.509 TBS SHA-(256|384|512)) [0-9a-f]+|"
      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}, [0-9]+ bytes)");
  static const std::regex Malformed("malformed at byte 0x[0-9A-F]+(: [A-Za-z]+ 0x[0-9A-F]+)?");
  if (Lines.empty()) return Name + " has no line";
  // A database that has bytes may also print this, since only one of zero bytes has its line fixed
  // beforehand.
  if (Lines.size() == 1 && Lines[0] == Name + ": empty") return "";
  for (size_t Index = 0; Index < Lines.size(); Index++) {
    const std::string &Line = Lines[Index];
    // Checked before the patterns because the .* for subject and issuer would let a tab or another
    // control byte pass.
    for (unsigned char Character : Line) {
      if (Character < 0x20 || Character > 0x7E) return "a byte that is not printable ASCII";
    }
    // The number has to equal the line's place: the third line of db must start with "db 2: ", so
    // a gap, a repeat or a swap fails.
    std::string Numbered = Name + Format(" %zu: ", Index);
    if (Line.rfind(Numbered, 0) == 0 &&
        std::regex_match(Line.substr(Numbered.size()), Signature)) {
      continue;
    }
    if (Index + 1 == Lines.size() && Line.rfind(Name + ": ", 0) == 0 &&
        std::regex_match(Line.substr(Name.size() + 2), Malformed)) {
      continue;
    }
    return "the line " + Line;
  }
  return "";
}

}  // namespace

// Reads all ten variables first, as the answers together decide whether there is anything to save,
// then builds the screen's lines, the .esl files and a check for secureboot.txt.
STATE_PART SecureBootPart(const FuzzFirmware &World, const STATE_SERVICES &Services) {
  STATE_PART Part;
  VARIABLE_READ Modes[4], Databases[6];
  bool Any = false;
  for (size_t Index = 0; Index < 4; Index++) {
    Modes[Index] = Read(World, Services, MODES[Index]);
    Any |= Modes[Index].State == VARIABLE_READ::DATA;
  }
  for (size_t Index = 0; Index < 6; Index++) {
    Databases[Index] = Read(World, Services, DATABASES[Index]);
    Any |= Databases[Index].State == VARIABLE_READ::DATA;
  }
  // Absent and unreadable count alike here: with no variable giving data, one line replaces the
  // others and Files stays empty.
  if (!Any) {
    Part.Saving = Part.NotSaving = "Secure Boot, not saved: no variable can be read\r\n";
    Part.FirmwareLines = "Secure Boot: no variable can be read\n";
    return Part;
  }
  std::string Text = "Secure Boot: ";
  // A mode prints as a number only if it is one byte long, as in "SetupMode 0"; other sizes, zero
  // included, print as a count such as "(0 bytes)".
  for (size_t Index = 0; Index < 4; Index++) {
    const VARIABLE_READ &Mode = Modes[Index];
    Text += std::string(Index == 0 ? "" : ", ") + MODES[Index] + " " +
            (Mode.State == VARIABLE_READ::ABSENT       ? std::string("absent")
             : Mode.State == VARIABLE_READ::UNREADABLE ? std::string("unreadable")
             : Mode.Data.size() == 1                   ? Format("%u", Mode.Data[0])
                                                       : Format("(%zu bytes)", Mode.Data.size()));
  }
  Part.FirmwareLines = Text + "\n";
  Part.Saving = Text + ": " + TEXT_FILE + "\r\n";
  Part.NotSaving = Text + "\r\n";
  // An empty second string means that the database's lines are judged by their form, through
  // CheckDatabase.
  std::vector<std::pair<std::string, std::string>> Expected;  // a database's name, or its line
  for (size_t Index = 0; Index < 6; Index++) {
    std::string Name = DATABASES[Index];
    const VARIABLE_READ &Database = Databases[Index];
    // These are dbt and dbr: when absent they get no screen line, but Expected still demands "dbt:
    // absent" in secureboot.txt.
    bool Rare = Index >= 4;
    if (Database.State == VARIABLE_READ::DATA) {
      std::string Line = Format("Secure Boot %s, length 0x%zX", Name.c_str(), Database.Data.size());
      Part.Saving += Line + ": " + Name + ".esl\r\n";
      Part.NotSaving += Line + "\r\n";
      Part.Files.push_back({Name + ".esl", Database.Data});
      Expected.push_back({Name, Database.Data.empty() ? Name + ": empty" : ""});
    } else {
      const char *Why = Database.State == VARIABLE_READ::ABSENT ? "absent" : "unreadable";
      if (!Rare || Database.State != VARIABLE_READ::ABSENT) {
        std::string Line = "Secure Boot " + Name + ", not saved: " + Why + "\r\n";
        Part.Saving += Line;
        Part.NotSaving += Line;
      }
      Expected.push_back({Name, Name + ": " + Why});
    }
  }
  EXPECTED_FILE File{TEXT_FILE, {}};
  // Text and Expected are captured by copy, as the check is kept in the returned part and runs
  // after these locals are gone.
  File.Check = [Text, Expected](const std::vector<UINT8> &Bytes,
                                const std::string &) -> std::string {
    std::string Content(Bytes.begin(), Bytes.end());
    std::vector<std::string> Lines;
    for (size_t Start = 0; Start < Content.size();) {
      size_t End = Content.find('\n', Start);
      if (End == std::string::npos) return "secureboot.txt does not end with a line end";
      Lines.push_back(Content.substr(Start, End - Start));
      Start = End + 1;
    }
    // An empty file comes through the loop above with no lines and is caught here.
    if (Lines.empty() || Lines[0] != Text) return "its first line is not the modes'";
    size_t At = 1;
    for (const auto &[Name, Line] : Expected) {
      if (!Line.empty()) {
        if (At >= Lines.size() || Lines[At] != Line) return "no line " + Line;
        At++;
        continue;
      }
      std::vector<std::string> Own;
      // The space or colon after the name keeps db from taking the lines of dbx. Names are worked
      // through in the order of DATABASES, so lines out of that order fail.
      while (At < Lines.size() && (Lines[At].rfind(Name + " ", 0) == 0 ||
                                   Lines[At].rfind(Name + ": ", 0) == 0)) {
        Own.push_back(Lines[At++]);
      }
      std::string Problem = CheckDatabase(Name, Own);
      if (!Problem.empty()) return Name + "'s lines: " + Problem;
    }
    return At == Lines.size() ? "" : "a line too many: " + Lines[At];
  };
  // Built last because its check needs Expected, yet placed ahead of the .esl files.
  Part.Files.insert(Part.Files.begin(), File);
  return Part;
}
