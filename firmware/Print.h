// Formatted console output in the manner of the firmware kit's Print.
//
// Supported directives, a subset of the kit's rules:
//   %s        a null-terminated CHAR16 string ("<null string>" for a null pointer)
//   %d        signed decimal of a 32-bit argument
//   %x, %X    unsigned hexadecimal of a 32-bit argument, digits 0-9 and A-F
//   %Lx, %LX  the same of a 64-bit argument (a lower-case l works alike)
//   %%        one percent sign
// A width between the % and the letter pads numbers on the left, with zeros
// when it starts with 0 (%08x) and with blanks otherwise; longer values print
// whole. Any other character after a % is written as it stands.
//
// In the format, "\n" is written as CR LF and a "\r\n" pair as one CR LF;
// string arguments are written unchanged. One call writes at most
// PRINT_MAX_CHARACTERS characters, in one OutputString call on ConOut; longer
// text is cut. Returns the number of characters written.
#pragma once
#include "firmware/Uefi.h"

constexpr UINTN PRINT_MAX_CHARACTERS = 320;

UINTN Print(const CHAR16 *Format, ...);

// Addresses print whole with %LX, whatever the width of a pointer.
inline UINT64 AddressArgument(const VOID *Pointer) { return (UINTN)Pointer; }
