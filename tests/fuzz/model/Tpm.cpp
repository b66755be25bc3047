// tpm-eventlog.bin, tpm-pcrs.txt and their lines, by docs/tpm.md: the log
// as GetEventLog hands it over, from its first byte to the end of an
// event; the PCRs of every active bank as tpm2_pcrread printed them (the
// host tests hold its output); the TPM's make and version from its
// properties. The walk through the log has a fuzz target of its own: the
// model knows its line exactly for a log of whole events in readable
// memory, and by its form otherwise.
#include <algorithm>

#include "tests/fuzz/model/Compare.h"
#include "tests/fuzz/model/State.h"
#include "tests/fuzz/model/Text.h"

namespace {

constexpr const char *LOG_FILE = "tpm-eventlog.bin";
constexpr const char *PCR_FILE = "tpm-pcrs.txt";
constexpr UINT32 PCR_READ = 0x17E;
constexpr UINT32 GET_CAPABILITY = 0x17A;
constexpr UINT32 TPM_RC_HASH = 0x1C3;
constexpr UINT32 MANUFACTURER = 0x105;
constexpr UINT32 VERSION_1 = 0x10B;
constexpr UINT32 VERSION_2 = 0x10C;
// The banks GetActivePcrBanks names, in the order of its bits.
constexpr struct {
  UINT32 Bit;
  UINT16 Algorithm;
  UINT16 Size;
  const char *Name;
} BANKS[] = {{0x01, 0x0004, 20, "sha1"},
             {0x02, 0x000B, 32, "sha256"},
             {0x04, 0x000C, 48, "sha384"},
             {0x08, 0x000D, 64, "sha512"},
             {0x10, 0x0012, 32, "sm3_256"}};

UINT32 CommandCode(const std::vector<UINT8> &Command) {
  UINT32 Code = 0;
  for (size_t Index = 6; Index < 10 && Index < Command.size(); Index++) {
    Code = Code << 8 | Command[Index];
  }
  return Code;
}

std::string Hex(const std::vector<UINT8> &Bytes) {
  std::string Text;
  for (UINT8 Byte : Bytes) Text += Format("%02X", Byte);
  return Text;
}

// What the first of the calls of Code that Call is answers: whether it is one.
bool Hits(const FakeTcg2 &Tcg2, size_t Call, UINT32 Code) {
  return Call < Tcg2.Commands.size() && CommandCode(Tcg2.Commands[Call]) == Code;
}

}  // namespace

STATE_PART TpmPart(const FuzzFirmware &World, const MEMORY_MODEL &Memory,
                   const STATE_SERVICES &Services) {
  STATE_PART Part;
  const FakeTcg2 &Tcg2 = World.Tcg2;
  const FUZZ_TPM_WORLD &Tpm = World.Tpm;
  if (!Tpm.Installed || Tpm.NullInterface) {
    Part.Saving = Part.NotSaving = "TPM, not saved: no EFI_TCG2_PROTOCOL\r\n";
    Part.FirmwareLines = "TPM: none (no EFI_TCG2_PROTOCOL)\n";
    return Part;
  }

  std::string Log = "TPM event log";
  bool Whole = false;
  std::string Facts;
  if (EFI_ERROR(Tcg2.LogStatus)) {
    Log += Format(", not saved: status 0x%llX", StatusValue(Tcg2.LogStatus));
  } else if (Tcg2.Location == 0) {
    Log += std::string(Tcg2.Truncated ? ", truncated" : "") + ", not saved: empty";
  } else if (Log += Format(" @ 0x%016llX", (unsigned long long)Tcg2.Location);
             Tcg2.LastEntry == 0) {
    // What the firmware says of the log stands before why it is not saved.
    Log += std::string(Tcg2.Truncated ? ", truncated" : "") + ", not saved: empty";
  } else {
    // A log of whole events whose last entry starts one of them: saved up
    // to the end of that event, where all of it can be read.
    const std::vector<UINT64> &Ends = Tpm.EventEnds;
    for (size_t Index = 0; Index < Ends.size() && Facts.empty(); Index++) {
      UINT64 Start = Index == 0 ? 0 : Ends[Index - 1];
      if (Tcg2.Location + Start != Tcg2.LastEntry) continue;
      // Links and checksums may have written over the log as built.
      if (!Memory.Readable(Tcg2.Location, Ends.back()) ||
          Memory.Read(Tcg2.Location, Ends.back()) != Tpm.Built) {
        break;
      }
      Facts = Format(", length 0x%llX, %zu events", (unsigned long long)Ends[Index], Index + 1) +
              (Tcg2.Truncated ? ", truncated" : "");
      Whole = true;
      std::vector<UINT8> Bytes = Memory.Read(Tcg2.Location, Ends[Index]);
      Part.Files.push_back({LOG_FILE, Bytes});
    }
    if (!Whole) {
      Log = Escaped(Log);
      std::string Truncated = Tcg2.Truncated ? ", truncated" : "";
      Facts = "(" + Truncated + ", not saved: (header unreadable|no Spec ID event)|" +
              ", length 0x[0-9A-F]+, [0-9]+ events" + Truncated +
          "(, then broken: (runs into unreadable memory|unknown algorithm|passes the last "
          "event))?";
      // The file: the log's bytes from its first, as many as the line says.
      UINT64 Location = Tcg2.Location;
      const MEMORY_MODEL *Rule = &Memory;
      EXPECTED_FILE File{LOG_FILE, {}};
      File.NamedBy = std::string(": ") + LOG_FILE + "\r\n";
      const std::vector<UINT8> &Built = Tpm.Built;
      File.Check = [Location, Rule, Ends, Built](const std::vector<UINT8> &Bytes,
                                                 const std::string &Console) -> std::string {
        if (Bytes.empty()) return "an empty log is saved";
        std::string Said = Format("TPM event log @ 0x%016llX, ", (unsigned long long)Location) +
                           Format("length 0x%zX, ", Bytes.size());
        if (Console.find(Said) == std::string::npos) return "the log's line says another length";
        if (!Rule->Readable(Location, Bytes.size())) return "a log saved past readable memory";
        if (Rule->Read(Location, Bytes.size()) != Bytes) return "a log that is not the firmware's";
        // Past the log as built lie bytes the world did not make events of,
        // and a link or checksum written over an event's size makes the
        // events others than those built.
        bool AsBuilt = Bytes.size() <= Built.size() &&
                       std::equal(Bytes.begin(), Bytes.end(), Built.begin());
        bool AtAnEnd = Ends.empty() || !AsBuilt;
        for (UINT64 End : Ends) AtAnEnd |= End == Bytes.size();
        return AtAnEnd ? "" : "a log that does not end with an event";
      };
      Part.Files.push_back(File);
    }
  }

  // The PCRs, where neither a failure nor a lie came in the way of them.
  std::string Pcrs = "TPM PCRs, ";
  std::string PcrText;
  bool PcrsByForm = false;
  if (EFI_ERROR(Tcg2.BanksStatus)) {
    Pcrs += Format("not saved: status 0x%llX", StatusValue(Tcg2.BanksStatus));
  } else if (Services.TpmOutOfMemory) {
    Pcrs += "not saved: out of memory";
  } else if (Hits(Tcg2, Tcg2.FailingCall, PCR_READ)) {
    Pcrs += Format("not saved: status 0x%llX", StatusValue(Tcg2.FailingStatus));
  } else if (Hits(Tcg2, Tpm.RewriteCall, PCR_READ)) {
    PcrsByForm = true;
  } else {
    size_t Count = 0, Banks = 0;
    std::string Reason;
    for (const auto &Bank : BANKS) {
      if ((Tcg2.ActiveBanks & Bank.Bit) == 0 || !Reason.empty()) continue;
      const FakeTcg2::Bank *Kept = nullptr;
      for (const FakeTcg2::Bank &Each : Tcg2.Banks) {
        if (Kept == nullptr && Each.Algorithm == Bank.Algorithm) Kept = &Each;
      }
      if (Kept == nullptr) {
        Reason = Format("TPM error 0x%X", TPM_RC_HASH);
        continue;
      }
      UINT32 Given = Tcg2.PcrsPerAnswer == 0 ? 0 : Kept->Pcrs & 0xFFFFFF;
      if (Given != 0 && Kept->DigestSize != Bank.Size) {
        // Values too long for the answer's room come back as a status.
        Reason = "(answer does not parse|status 0x[0-9A-F]+)";
        PcrsByForm = true;
        continue;
      }
      Banks++;
      PcrText += std::string("  ") + Bank.Name + ":\n";
      for (UINT32 Pcr = 0; Pcr < 24; Pcr++) {
        if ((Given >> Pcr & 1) == 0) continue;
        Count++;
        PcrText += Format("    %-2u: 0x", Pcr) +
                   Hex(FakeTcg2::Value(Bank.Algorithm, Pcr, Kept->DigestSize)) + "\n";
      }
    }
    if (!Reason.empty()) {
      Pcrs += "not saved: " + Reason;
    } else {
      Pcrs += Format("%zu in %zu banks", Count, Banks);
      Part.Files.push_back({PCR_FILE, {PcrText.begin(), PcrText.end()}});
    }
  }
  if (PcrsByForm) {
    if (Pcrs.find("not saved") == std::string::npos) {
      Pcrs = "TPM PCRs, (not saved: (answer does not parse|TPM error 0x[0-9A-F]+|status "
             "0x[0-9A-F]+)|[0-9]+ in [0-9]+ banks)";
    } else {
      Pcrs = "TPM PCRs, not saved: (answer does not parse|status 0x[0-9A-F]+)";
    }
    EXPECTED_FILE File{PCR_FILE, {}};
    File.NamedBy = std::string(": ") + PCR_FILE + "\r\n";
    File.Check = [](const std::vector<UINT8> &Bytes, const std::string &) -> std::string {
      std::string Text(Bytes.begin(), Bytes.end());
      std::string Wrong, Where;
      static const std::string Form =
          PatternLine("(  (sha1|sha256|sha384|sha512|sm3_256):|    [0-9 ]{2}: 0x([0-9A-F]{2})+)");
      for (size_t Start = 0; Start < Text.size();) {
        size_t End = Text.find('\n', Start);
        if (End == std::string::npos) return "tpm-pcrs.txt does not end with a line end";
        std::string Line = Text.substr(Start, End + 1 - Start);
        if (!SameLines(Form + "\n", Line, Wrong, Where)) return "a line of tpm-pcrs.txt" + Where;
        Start = End + 1;
      }
      return "";
    };
    Part.Files.push_back(File);
  }
  bool LogPattern = !Whole && !Facts.empty();
  std::string LogLine = LogPattern ? Log + Facts : Log + Facts;
  auto Lines = [&](bool Saving) {
    std::string Text;
    bool Saved = Whole || LogPattern;
    if (LogPattern) {
      Text += PatternLine(LogLine + "(" + Escaped(Naming(LOG_FILE, Saving)) + ")?)") + "\r\n";
    } else {
      Text += LogLine + (Saved ? Naming(LOG_FILE, Saving) : "") + "\r\n";
    }
    if (PcrsByForm) {
      Text += PatternLine(Pcrs + (Pcrs.find("banks") != std::string::npos
                                      ? "(" + Escaped(Naming(PCR_FILE, Saving)) + ")?"
                                      : std::string())) +
              "\r\n";
    } else {
      bool PcrsSaved = Pcrs.find("not saved") == std::string::npos;
      Text += Pcrs + (PcrsSaved ? Naming(PCR_FILE, Saving) : "") + "\r\n";
    }
    return Text;
  };
  Part.Saving = Lines(true);
  Part.NotSaving = Lines(false);

  // firmware.txt: the TPM's own properties, and the banks.
  std::string Manufacturer = "unknown", Version = "unknown";
  bool PropertiesByForm = false;
  size_t Asked = Tcg2.Commands.size();
  for (size_t Index = 0; Index < Tcg2.Commands.size(); Index++) {
    if (Asked == Tcg2.Commands.size() && CommandCode(Tcg2.Commands[Index]) == GET_CAPABILITY) {
      Asked = Index;
    }
  }
  if (Asked != Tcg2.Commands.size() && Asked == Tpm.RewriteCall) {
    PropertiesByForm = true;
  } else if (Asked != Tcg2.Commands.size() && Asked != Tcg2.FailingCall) {
    const UINT32 *Held[3] = {};
    for (const auto &[Property, Value] : Tcg2.Properties) {
      if (Property == MANUFACTURER) Held[0] = &Value;
      if (Property == VERSION_1) Held[1] = &Value;
      if (Property == VERSION_2) Held[2] = &Value;
    }
    if (Held[0] != nullptr) {
      // Zeros pad a shorter name; the docs leave one inside it open, and
      // it is taken as padding too.
      Manufacturer.clear();
      for (int Shift = 24; Shift >= 0; Shift -= 8) {
        char Character = (char)(*Held[0] >> Shift);
        if (Character != 0) Manufacturer += Character >= 0x20 && Character <= 0x7E ? Character : '.';
      }
    }
    if (Held[1] != nullptr && Held[2] != nullptr) {
      Version = Format("%u.%u.%u.%u", *Held[1] >> 16, *Held[1] & 0xFFFF, *Held[2] >> 16,
                       *Held[2] & 0xFFFF);
    }
  }
  std::string Banks;
  for (const auto &Bank : BANKS) {
    if ((Tcg2.ActiveBanks & Bank.Bit) != 0) Banks += (Banks.empty() ? "" : ", ") + std::string(Bank.Name);
  }
  if (EFI_ERROR(Tcg2.BanksStatus)) {
    Banks = "unknown";
  } else if (Banks.empty()) {
    Banks = "none";
  }
  if (PropertiesByForm) {
    Part.FirmwareLines = PatternLine("TPM manufacturer: [ -~]*") + "\n" +
                         PatternLine("TPM firmware version: (unknown|[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)") +
                         "\n";
  } else {
    Part.FirmwareLines = "TPM manufacturer: " + Manufacturer + "\nTPM firmware version: " + Version + "\n";
  }
  Part.FirmwareLines += "TPM active banks: " + Banks + "\n";
  return Part;
}
