/*
 * Compares expected text and bytes with what a run gave and words the first difference for a
 * failure message. Plain text is compared character by character, and SameLines goes line by line
 * so that an expected line may be a regex. PatternLine marks such a line and LineMatches looks for
 * the mark, so both must agree on its place as the first character.
 */
#include "tests/fuzz/model/Compare.h"

#include <cstring>
#include <regex>

#include "tests/fuzz/model/Text.h"

namespace {

// The search starts before At, so a position on a line end belongs to the line it closes. In
// "ab\ncd\n", position 2 gives "ab" and position 4 gives "cd". At may equal the text's size.
std::string LineAt(const std::string &Text, size_t At) {
  size_t Start = Text.rfind('\n', At == 0 ? 0 : At - 1);
  Start = Start == std::string::npos || At == 0 ? 0 : Start + 1;
  size_t End = Text.find('\n', At);
  return Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
}

}  // namespace

std::string LineDifference(const std::string &Expected, const std::string &Got) {
  // If one text is the beginning of the other, this stops at the shorter one's size.
  size_t At = 0;
  while (At < Expected.size() && At < Got.size() && Expected[At] == Got[At]) At++;
  return "\n  expected: " + LineAt(Expected, At) + "\n  got:      " + LineAt(Got, At) +
         Format("\n  (%zu bytes expected, %zu got, first difference at %zu)", Expected.size(),
                Got.size(), At);
}

std::string FirstWrongLine(const std::string &Expected, const std::string &Got) {
  size_t At = 0;
  while (At < Expected.size() && At < Got.size() && Expected[At] == Got[At]) At++;
  // Empty also when Got merely goes on after all of Expected, as no expected line is wrong then.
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

// The whole text is taken as a regex, so literal parts with special characters need Escaped first.
std::string PatternLine(const std::string &Regex) { return std::string(1, PATTERN_MARK) + Regex; }

std::string Escaped(const std::string &Text) {
  std::string Result;
  for (char Character : Text) {
    // "a.b" becomes "a\.b", which matches only itself.
    if (std::strchr("\\^$.|?*+()[]{}", Character) != nullptr) Result += '\\';
    Result += Character;
  }
  return Result;
}

namespace {

std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find('\n', Start);
    End = End == std::string::npos ? Text.size() : End + 1;
    // Each piece keeps its line end, so a last line without one differs from the same line with
    // it.
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End;
  }
  return Lines;
}

bool LineMatches(const std::string &Expected, const std::string &Got) {
  if (Expected.empty() || Expected[0] != PATTERN_MARK) return Expected == Got;
  // The line's end must be the same; the rest matches the pattern.
  auto Ending = [](const std::string &Line) {
    size_t Length = Line.size();
    while (Length != 0 && (Line[Length - 1] == '\n' || Line[Length - 1] == '\r')) Length--;
    return Length;
  };
  size_t Pattern = Ending(Expected), Body = Ending(Got);
  // The pattern says nothing of the line end, so it is compared literally here: LF does not pass
  // for CR LF.
  if (Expected.compare(Pattern, std::string::npos, Got, Body, std::string::npos) != 0) return false;
  // The whole body has to match, not a part of it. The mark is cut off before the regex is built.
  return std::regex_match(Got.substr(0, Body), std::regex(Expected.substr(1, Pattern - 1)));
}

}  // namespace

bool SameLines(const std::string &Expected, const std::string &Got, std::string &Wrong,
               std::string &Difference) {
  std::vector<std::string> Want = SplitLines(Expected), Have = SplitLines(Got);
  // Runs to the longer of the two, so missing and surplus lines are both found.
  for (size_t Index = 0; Index < Want.size() || Index < Have.size(); Index++) {
    if (Index < Want.size() && Index < Have.size() && LineMatches(Want[Index], Have[Index])) {
      continue;
    }
    // Stays empty when the text has more lines than expected. A pattern is handed back without its
    // mark.
    Wrong = Index < Want.size() ? Want[Index] : std::string();
    if (!Wrong.empty() && Wrong[0] == PATTERN_MARK) Wrong = Wrong.substr(1);
    Difference = Format("\n  line %zu\n  expected: %s\n  got:      %s", Index + 1,
                        Index < Want.size() ? Want[Index].c_str() : "(nothing)",
                        Index < Have.size() ? Have[Index].c_str() : "(nothing)");
    return false;
  }
  // Wrong and Difference are left as they were when all lines match.
  return true;
}
