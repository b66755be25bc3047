#include "capture/secureboot/X509.h"

#include "capture/secureboot/SignatureList.h"
#include "firmware/Architecture.h"

namespace {

constexpr UINT8 DER_INTEGER = 0x02;
constexpr UINT8 DER_OBJECT_IDENTIFIER = 0x06;
constexpr UINT8 DER_UTC_TIME = 0x17;
constexpr UINT8 DER_GENERALIZED_TIME = 0x18;
constexpr UINT8 DER_SEQUENCE = 0x30;
constexpr UINT8 DER_SET = 0x31;
// The certificate's version, [0] EXPLICIT, which may be left out.
constexpr UINT8 DER_VERSION = 0xA0;
// Low tag bits that say the tag goes on in further bytes, which no field
// read here has.
constexpr UINT8 DER_TAG_CONTINUES = 0x1F;
constexpr UINT8 DER_LONG_LENGTH = 0x80;
constexpr UINT32 DER_MOST_LENGTH_BYTES = 4;
// The attribute types of names, 2.5.4.N, are these two bytes and N.
constexpr UINT32 NAME_ATTRIBUTE = 0x0455;
constexpr UINT32 NAME_ATTRIBUTE_LENGTH = 3;
// YYMMDDHHMMSS and YYYYMMDDHHMMSS, each followed by 'Z'.
constexpr UINT32 UTC_TIME_DIGITS = 12;
constexpr UINT32 GENERALIZED_TIME_DIGITS = 14;
constexpr UINT32 DATE_DIGITS = 10;  // MMDDHHMMSS
// Where PutTime puts each of those digits.
constexpr UINT8 DATE_PLACES[DATE_DIGITS] = {5, 6, 8, 9, 11, 12, 14, 15, 17, 18};

// Once an element does not fit, the walk reads nothing more: every step
// after it finds an empty element.
struct DER_WALK {
  const UINT8 *Bytes;
  UINT32 BrokenAt;
  bool Broken;
};

// The bytes left to read of an element's contents.
struct DER_RANGE {
  UINT32 At;
  UINT32 End;
};

VOID Break(DER_WALK &Walk, UINT32 At) {
  if (!Walk.Broken) Walk.BrokenAt = At;
  Walk.Broken = true;
}

// Reads the next element of Range, of the tag Tag unless that is 0; one
// that does not fit breaks the walk at its first byte.
DER_ELEMENT Take(DER_WALK &Walk, DER_RANGE &Range, UINT8 Tag) {
  const UINT8 *Bytes = Walk.Bytes;
  UINT32 At = Range.At;
  UINT32 Length = 0;
  UINT8 Found = 0;
  bool Fits = !Walk.Broken && Range.End - At >= 2;
  if (Fits) {
    Found = Bytes[At];
    Length = Bytes[At + 1];
    At += 2;
    Fits = (Found & DER_TAG_CONTINUES) != DER_TAG_CONTINUES && (Tag == 0 || Found == Tag);
  }
  if (Fits && (Length & DER_LONG_LENGTH) != 0) {
    // No count of length bytes is the indefinite form, which DER has not.
    UINT32 Count = Length & ~DER_LONG_LENGTH;
    Fits = Count != 0 && Count <= DER_MOST_LENGTH_BYTES && Range.End - At >= Count;
    for (Length = 0; Fits && Count != 0; Count--) Length = Length << 8 | Bytes[At++];
  }
  if (!Fits || Length > Range.End - At) {
    Break(Walk, Range.At);
    // Nothing more of the range is read.
    Range.At = Range.End;
    return {};
  }
  Range.At = At + Length;
  return {At, Length, Found};
}

// The contents of the next element of Range, of the tag Tag.
DER_RANGE Enter(DER_WALK &Walk, DER_RANGE &Range, UINT8 Tag) {
  DER_ELEMENT Element = Take(Walk, Range, Tag);
  return {Element.Start, Element.Start + Element.Length};
}

// Reads a Name, a sequence of sets of attributes, each a type and a value.
X509_NAME_FIELD ReadName(DER_WALK &Walk, DER_RANGE &Range) {
  const UINT8 *Bytes = Walk.Bytes;
  X509_NAME_FIELD Field = {};
  for (DER_RANGE Sets = Enter(Walk, Range, DER_SEQUENCE); Sets.At != Sets.End;) {
    for (DER_RANGE Set = Enter(Walk, Sets, DER_SET); Set.At != Set.End;) {
      DER_RANGE Attribute = Enter(Walk, Set, DER_SEQUENCE);
      DER_ELEMENT Type = Take(Walk, Attribute, DER_OBJECT_IDENTIFIER);
      DER_ELEMENT Value = Take(Walk, Attribute, 0);
      if (Type.Length != NAME_ATTRIBUTE_LENGTH ||
          (Bytes[Type.Start] | Bytes[Type.Start + 1] << 8) != NAME_ATTRIBUTE) {
        continue;
      }
      UINT8 Kind = Bytes[Type.Start + 2];
      if ((Kind == X509_COMMON_NAME && Field.Attribute != X509_COMMON_NAME) ||
          (Kind == X509_ORGANISATION && Field.Attribute == 0)) {
        Field = {Value, Kind};
      }
    }
  }
  return Field;
}

// Reads a time in its DER form, which PutTime shows.
DER_ELEMENT ReadTime(DER_WALK &Walk, DER_RANGE &Range) {
  UINT32 At = Range.At;
  DER_ELEMENT Time = Take(Walk, Range, 0);
  UINT32 Digits = Time.Length - 1;
  const UINT8 *Text = Walk.Bytes + Time.Start;
  bool Right = ((Time.Tag == DER_UTC_TIME && Digits == UTC_TIME_DIGITS) ||
                (Time.Tag == DER_GENERALIZED_TIME && Digits == GENERALIZED_TIME_DIGITS)) &&
               Text[Digits] == 'Z';
  for (UINT32 Index = 0; Right && Index < Digits; Index++) Right = (UINT32)(Text[Index] - '0') <= 9;
  if (!Right) Break(Walk, At);
  return Time;
}

// A name's value byte by byte, whatever its string type, as openssl x509
// -nameopt esc_ctrl,esc_msb,ignore_type shows it: a byte outside printable
// ASCII as \XX, a backslash doubled.
VOID PutName(OUTPUT_BUFFER &Output, const UINT8 *Bytes, const X509_NAME_FIELD &Field) {
  if (Field.Attribute == 0) {
    Put(Output, "(no CN or O)");
    return;
  }
  Put(Output, Field.Attribute == X509_COMMON_NAME ? "CN = " : "O = ");
  const UINT8 *Value = Bytes + Field.Value.Start;
  for (UINT32 At = 0; At < Field.Value.Length; At++) {
    UINT8 Byte = Value[At];
    if (Byte < 0x20 || Byte >= 0x7F) {
      Put(Output, "\\%02X", Byte);
      continue;
    }
    if (Byte == '\\') PutByte(Output, '\\');
    PutByte(Output, Byte);
  }
}

// "2026-06-27 21:32:45 UTC", a UTCTime's year from 1950 to 2049.
VOID PutTime(OUTPUT_BUFFER &Output, const UINT8 *Bytes, const DER_ELEMENT &Time) {
  UNPADDED char Text[] = "20YY-MM-DD HH:MM:SS UTC";
  const UINT8 *Year = Bytes + Time.Start;
  UINT32 YearDigits = Time.Length - 1 - DATE_DIGITS;
  if (YearDigits == 2 && Year[0] >= '5') __builtin_memcpy(Text, "19", 2);
  __builtin_memcpy(Text + 4 - YearDigits, Year, YearDigits);
  for (UINT32 Index = 0; Index < DATE_DIGITS; Index++) {
    Text[DATE_PLACES[Index]] = Year[YearDigits + Index];
  }
  PutText(Output, Text);
}

}  // namespace

bool ReadX509(const UINT8 *Bytes, UINT32 Length, X509_FIELDS &Fields, UINT32 *BrokenAt) {
  DER_WALK Walk = {Bytes, 0, false};
  DER_RANGE Whole = {0, Length};
  DER_RANGE Certificate = Enter(Walk, Whole, DER_SEQUENCE);
  DER_RANGE Tbs = Enter(Walk, Certificate, DER_SEQUENCE);
  if (Tbs.At != Tbs.End && Bytes[Tbs.At] == DER_VERSION) Take(Walk, Tbs, DER_VERSION);
  // The serial number and the signature's algorithm, then the issuer.
  Take(Walk, Tbs, DER_INTEGER);
  Take(Walk, Tbs, DER_SEQUENCE);
  Fields.Issuer = ReadName(Walk, Tbs);
  DER_RANGE Validity = Enter(Walk, Tbs, DER_SEQUENCE);
  ReadTime(Walk, Validity);
  Fields.NotAfter = ReadTime(Walk, Validity);
  Fields.Subject = ReadName(Walk, Tbs);
  *BrokenAt = Walk.BrokenAt;
  return !Walk.Broken;
}

// Kept out of line, as the image's size asks (docs/image-size.md).
[[gnu::noinline]] VOID PutX509Text(OUTPUT_BUFFER &Output, const UINT8 *Bytes, UINT32 Length) {
  X509_FIELDS Fields;
  UINT32 BrokenAt;
  if (!ReadX509(Bytes, Length, Fields, &BrokenAt)) {
    Put(Output, "X.509, %s%X", MALFORMED_AT, BrokenAt);
    return;
  }
  Put(Output, "X.509 subject ");
  PutName(Output, Bytes, Fields.Subject);
  Put(Output, "; issuer ");
  PutName(Output, Bytes, Fields.Issuer);
  Put(Output, "; notAfter ");
  PutTime(Output, Bytes, Fields.NotAfter);
}
