/*
 * Turns values into the text of expected lines; ChecksumText gets the right byte from
 * ExpectedChecksum and has Format print the verdict.
 */
#include "tests/fuzz/model/Text.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  // vsnprintf keeps at most 511 characters, so longer text is cut there.
  char Buffer[512];
  std::vsnprintf(Buffer, sizeof(Buffer), Format, Arguments);
  va_end(Arguments);
  return Buffer;
}

UINT8 ExpectedChecksum(const UINT8 *Bytes, size_t Length, size_t Offset) {
  UINT8 Sum = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    if (Index != Offset) Sum = (UINT8)(Sum + Bytes[Index]);
  }
  // The negation modulo 256: a sum of 0xF0 needs 0x10 to reach 0.
  return (UINT8)-Sum;
}

std::string ChecksumText(const char *Label, const UINT8 *Bytes, size_t Length, size_t Offset) {
  UINT8 Expected = ExpectedChecksum(Bytes, Length, Offset);
  if (Bytes[Offset] == Expected) return Format(", %s 0x%02X right", Label, Bytes[Offset]);
  return Format(", %s 0x%02X wrong, 0x%02X expected", Label, Bytes[Offset], Expected);
}

unsigned long long StatusValue(EFI_STATUS Status) { return (unsigned long long)Status; }

std::u16string Wide(const std::string &Text) {
  std::u16string Result;
  for (unsigned char Character : Text) Result += (char16_t)Character;
  return Result;
}
