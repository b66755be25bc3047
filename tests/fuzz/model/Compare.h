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
