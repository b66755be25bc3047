// What a capture tells of an X.509 certificate in a key database: its
// subject's and its issuer's common name (or, without one, organisation)
// and its notAfter date, read by a walk of its DER just far enough for
// them. The walk has a fixed depth, and every length is checked against
// the bytes of the element that holds it.
#pragma once
#include "capture/OutputBuffer.h"

// Where an element's contents lie in the certificate, and its tag.
struct DER_ELEMENT {
  UINT32 Start;
  UINT32 Length;
  UINT8 Tag;
};

// The last byte of the attribute types 2.5.4.3 and 2.5.4.10.
constexpr UINT8 X509_COMMON_NAME = 3;
constexpr UINT8 X509_ORGANISATION = 10;

// A name's first common name, or else its first organisation; Attribute is
// 0 when it has neither.
struct X509_NAME_FIELD {
  DER_ELEMENT Value;
  UINT8 Attribute;
};

struct X509_FIELDS {
  X509_NAME_FIELD Subject;
  X509_NAME_FIELD Issuer;
  // A UTCTime or GeneralizedTime in its DER form, to the second, in UTC.
  DER_ELEMENT NotAfter;
};

// Reads the fields of the certificate in the Length bytes at Bytes; false,
// with *BrokenAt the offset of the element that does not fit or is not
// what it should be, when they cannot be read.
bool ReadX509(const UINT8 *Bytes, UINT32 Length, X509_FIELDS &Fields, UINT32 *BrokenAt);

// "X.509 subject CN = ...; issuer CN = ...; notAfter 2026-06-27 21:32:45
// UTC", or "X.509, malformed at byte 0xN" with the offset ReadX509 gives.
VOID PutX509Text(OUTPUT_BUFFER &Output, const UINT8 *Bytes, UINT32 Length);
