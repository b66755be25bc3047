// How a finding says where a result and the model part: the first line, or
// byte, that differs.
#pragma once

#include <string>
#include <vector>

#include "firmware/Uefi.h"

std::string LineDifference(const std::string &Expected, const std::string &Got);
// The first line of Expected that Got does not have, or "" when Expected is
// all there.
std::string FirstWrongLine(const std::string &Expected, const std::string &Got);
std::string ByteDifference(const std::vector<UINT8> &Expected, const std::vector<UINT8> &Got);
// CHAR16 text as ASCII, other characters as \uXXXX.
std::string Shown(const std::u16string &Text);

// Text whose lines the model knows exactly or by their form: a line that
// starts with PATTERN_MARK is a regular expression the line must match
// (its CR and LF apart).
constexpr char PATTERN_MARK = '\x01';
std::string PatternLine(const std::string &Regex);
// Text as a regular expression matches it literally.
std::string Escaped(const std::string &Text);
// Whether Got is Expected, each pattern line matched; where not, the first
// line of Expected that is not there ("" for a line too many) and where
// they part.
bool SameLines(const std::string &Expected, const std::string &Got, std::string &Wrong,
               std::string &Difference);
