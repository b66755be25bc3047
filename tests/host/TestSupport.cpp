/*
 * Formats expected text by printf's rules, cut at 1023 characters, and widens it.
 */
#include "tests/host/TestSupport.h"

std::u16string Text(const char *Format, ...) {
  char Buffer[1024];
  va_list Arguments;
  va_start(Arguments, Format);
  vsnprintf(Buffer, sizeof(Buffer), Format, Arguments);
  va_end(Arguments);
  return Widen(Buffer);
}
