// The signature lists of a Secure Boot key database, walked signature by
// signature over the variable's bytes as GetVariable returns them, which
// may lie: every size is checked against the bytes there are.
#pragma once
#include "capture/LineEnd.h"
#include "capture/OutputBuffer.h"
#include "firmware/Architecture.h"
#include "firmware/variables/SignatureList.h"

// Why a walk stopped. Past the end of the lists it stops at the end; at a
// list header cut short, at that list's start; at a size that does not
// fit, at that size's field in the list's header.
enum SIGNATURE_LIST_PROBLEM : UINT8 {
  SIGNATURE_LISTS_END,
  SIGNATURE_LIST_CUT_SHORT,
  SIGNATURE_LIST_SIZE_SHORT,    // shorter than a list's header
  SIGNATURE_LIST_SIZE_LONG,     // past the end of the bytes
  SIGNATURE_HEADER_SIZE_LONG,   // past the end of its list
  SIGNATURE_SIZE_SHORT,         // shorter than an owner's GUID
  SIGNATURE_SIZE_NOT_DIVIDING,  // its signatures leave bytes over in the list
};

struct SIGNATURE_WALK {
  const UINT8 *Bytes;
  UINTN Length;
  // The header of the list the signature found belongs to, copied out.
  EFI_SIGNATURE_LIST List;
  // The signature found, its owner's GUID first; or where the walk stopped.
  UINTN At;
  UINTN Next;
  UINTN ListEnd;
  SIGNATURE_LIST_PROBLEM Problem;
};

// What the lines that tell where the lists break say first.
UNPADDED inline constexpr char MALFORMED_AT[] = "malformed at byte 0x";

VOID StartSignatureWalk(SIGNATURE_WALK &Walk, const UINT8 *Bytes, UINTN Length);

// Steps to the next signature: true with At on it; false once the walk
// has stopped, Problem and At saying why and where.
bool NextSignature(SIGNATURE_WALK &Walk);

// Writes a line for each signature of the database Name: "db 0: " and
// what the signature is (an X.509 certificate's names and expiry, a hash's
// type and value, or another type's GUID and size), numbered from 0 as
// efitools' sig-list-to-certs numbers its files; then, where the lists
// break, "db: malformed at byte 0xN" and the field at fault; "db: empty"
// when there is no signature and nothing broken. A database that could
// not be read gets "db: " and why, Unread, instead.
VOID PutDatabaseText(OUTPUT_BUFFER &Output, const CHAR16 *Name, REASON Unread,
                     const UINT8 *Bytes, UINTN Length);
