// The text the model spells out: printf-formatted lines, and the checksum
// verdicts every table line ends with.
#pragma once

#include <string>

#include "firmware/Uefi.h"

std::string Format(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// The checksum byte that makes Length bytes at Bytes add up to 0, the byte
// at Offset counted as 0.
UINT8 ExpectedChecksum(const UINT8 *Bytes, size_t Length, size_t Offset);
// ", LABEL 0xSS right" or ", LABEL 0xSS wrong, 0xEE expected".
std::string ChecksumText(const char *Label, const UINT8 *Bytes, size_t Length, size_t Offset);

// An EFI_STATUS as the lines show it: all its bits, as wide as the build's.
unsigned long long StatusValue(EFI_STATUS Status);

std::u16string Wide(const std::string &Text);
