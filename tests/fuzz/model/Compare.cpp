#include "tests/fuzz/model/Compare.h"

#include "tests/fuzz/model/Text.h"

namespace {

std::string LineAt(const std::string &Text, size_t At) {
  size_t Start = Text.rfind('\n', At == 0 ? 0 : At - 1);
  Start = Start == std::string::npos || At == 0 ? 0 : Start + 1;
  size_t End = Text.find('\n', At);
  return Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
}

}  // namespace

std::string LineDifference(const std::string &Expected, const std::string &Got) {
  size_t At = 0;
  while (At < Expected.size() && At < Got.size() && Expected[At] == Got[At]) At++;
  return "\n  expected: " + LineAt(Expected, At) + "\n  got:      " + LineAt(Got, At) +
         Format("\n  (%zu bytes expected, %zu got, first difference at %zu)", Expected.size(),
                Got.size(), At);
}

std::string FirstWrongLine(const std::string &Expected, const std::string &Got) {
  size_t At = 0;
  while (At < Expected.size() && At < Got.size() && Expected[At] == Got[At]) At++;
  return At == Expected.size() ? std::string() : LineAt(Expected, At);
}

std::string ByteDifference(const std::vector<UINT8> &Expected, const std::vector<UINT8> &Got) {
  size_t At = 0;
  while (At < Expected.size() && At < Got.size() && Expected[At] == Got[At]) At++;
  return Format("%zu bytes expected, %zu got, first difference at 0x%zX", Expected.size(),
                Got.size(), At);
}

std::string Shown(const std::u16string &Text) {
  std::string Result;
  for (char16_t Character : Text) {
    Result +=
        Character < 0x80 ? std::string(1, (char)Character) : Format("\\u%04X", (unsigned)Character);
  }
  return Result;
}
