/*
 * Formats text into a fixed buffer on the stack and hands it to the console in one OutputString
 * call. Print walks the format and gives each directive to PutDirective, which takes the matching
 * argument and writes it through Put, where the length limit is kept. The console is reached
 * through gST, so SetGlobals must have run.
 */
#include "firmware/Print.h"

#include "firmware/Globals.h"
#include "firmware/SimpleTextOut.h"

namespace {

struct PRINT_BUFFER {
  UINTN Length;
  CHAR16 Text[PRINT_MAX_CHARACTERS + 1];
};

// Kept out of line: called from every directive, it is what keeps the
// image small.
[[gnu::noinline]] void Put(PRINT_BUFFER &Buffer, CHAR16 Character) {
  // Characters past the limit are dropped, which leaves the last element of Text free for the
  // terminator.
  if (Buffer.Length < PRINT_MAX_CHARACTERS) {
    Buffer.Text[Buffer.Length++] = Character;
  }
}

// Digits holds the number's digits, least significant first.
void PutNumber(PRINT_BUFFER &Buffer, const CHAR16 *Digits, UINTN Count, bool Negative,
               UINTN Width, bool ZeroPad) {
  // The sign counts towards the width and goes after blanks but before zeros: -42 in width 6 gives
  // "   -42", or "-00042" with ZeroPad.
  UINTN Used = Count + (Negative ? 1 : 0);
  UINTN Padding = Width > Used ? Width - Used : 0;
  if (!ZeroPad) {
    for (; Padding != 0; Padding--) Put(Buffer, u' ');
  }
  if (Negative) Put(Buffer, u'-');
  for (; Padding != 0; Padding--) Put(Buffer, u'0');
  while (Count != 0) Put(Buffer, Digits[--Count]);
}

void PutHex(PRINT_BUFFER &Buffer, UINT64 Value, UINTN Width, bool ZeroPad) {
  CHAR16 Digits[16];
  UINTN Count = 0;
  // The body runs once even for 0, which so prints one digit; 64 bits fill at most the 16 places.
  do {
    Digits[Count++] = u"0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  PutNumber(Buffer, Digits, Count, false, Width, ZeroPad);
}

// Decimal stays 32 bits wide: 64-bit division would need the compiler's
// run-time library, which the image does not have.
void PutDecimal(PRINT_BUFFER &Buffer, INT32 Value, UINTN Width, bool ZeroPad) {
  // Negated as unsigned, since -2147483648 has no positive INT32: it gives 2147483648, whose 10
  // digits just fit.
  UINT32 Magnitude = Value < 0 ? 0U - (UINT32)Value : (UINT32)Value;
  CHAR16 Digits[10];
  UINTN Count = 0;
  do {
    Digits[Count++] = (CHAR16)(u'0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  PutNumber(Buffer, Digits, Count, Value < 0, Width, ZeroPad);
}

void PutString(PRINT_BUFFER &Buffer, const CHAR16 *String) {
  if (String == nullptr) String = u"<null string>";
  while (*String != 0) Put(Buffer, *String++);
}

// Writes one directive's text; false when Letter names none of ours.
bool PutDirective(PRINT_BUFFER &Buffer, CHAR16 Letter, bool Wide, UINTN Width, bool ZeroPad,
                  __builtin_va_list &Arguments) {
  switch (Letter) {
    case u'x':
    case u'X':
      PutHex(Buffer,
             Wide ? __builtin_va_arg(Arguments, UINT64) : __builtin_va_arg(Arguments, UINT32),
             Width, ZeroPad);
      return true;
    case u'd':
      // Refused before an argument is taken, so Print writes %ld as it stands and the next
      // directive gets that argument.
      if (Wide) return false;
      PutDecimal(Buffer, __builtin_va_arg(Arguments, INT32), Width, ZeroPad);
      return true;
    case u's':
      PutString(Buffer, __builtin_va_arg(Arguments, const CHAR16 *));
      return true;
    case u'%':
      Put(Buffer, u'%');
      return true;
    default:
      return false;
  }
}

}  // namespace

UINTN Print(const CHAR16 *Format, ...) {
  PRINT_BUFFER Buffer;
  Buffer.Length = 0;
  __builtin_va_list Arguments;
  __builtin_va_start(Arguments, Format);

  const CHAR16 *Cursor = Format;
  while (*Cursor != 0) {
    // "\r\n" is taken as one line end, so its "\r" is not written twice.
    if (*Cursor == u'\n' || (Cursor[0] == u'\r' && Cursor[1] == u'\n')) {
      Cursor += *Cursor == u'\r' ? 2 : 1;
      Put(Buffer, u'\r');
      Put(Buffer, u'\n');
      continue;
    }
    if (*Cursor != u'%') {
      Put(Buffer, *Cursor++);
      continue;
    }

    const CHAR16 *Directive = Cursor++;
    // The 0 is only looked at here; the loop below reads it as a leading digit, so "08" gives
    // ZeroPad and a Width of 8.
    bool ZeroPad = *Cursor == u'0';
    UINTN Width = 0;
    for (; *Cursor >= u'0' && *Cursor <= u'9'; Cursor++) {
      Width = Width * 10 + (*Cursor - u'0');
    }
    bool Wide = *Cursor == u'L' || *Cursor == u'l';
    if (Wide) Cursor++;

    if (*Cursor != 0 && PutDirective(Buffer, *Cursor, Wide, Width, ZeroPad, Arguments)) {
      Cursor++;
      continue;
    }
    // Not one of ours: written as it stands, up to and including the letter.
    if (*Cursor != 0) Cursor++;
    while (Directive != Cursor) Put(Buffer, *Directive++);
  }
  __builtin_va_end(Arguments);

  Buffer.Text[Buffer.Length] = 0;
  gST->ConOut->OutputString(gST->ConOut, Buffer.Text);
  return Buffer.Length;
}
