#include "capture/secureboot/SignatureList.h"

#include "capture/LineEnd.h"
#include "capture/secureboot/X509.h"
#include "firmware/Architecture.h"
#include "firmware/Guid.h"
#include "firmware/memory/Memory.h"

namespace {

constexpr UINT32 LIST_HEADER_SIZE = sizeof(EFI_SIGNATURE_LIST);
constexpr UINT32 OWNER_SIZE = sizeof(EFI_SIGNATURE_DATA);

// The hashes a line names, and the size of each one's data: for the X.509
// ones the hash of a certificate's to-be-signed part and an EFI_TIME.
UNPADDED constexpr EFI_GUID HASHES[] = {
    EFI_CERT_SHA1_GUID,        EFI_CERT_SHA224_GUID,      EFI_CERT_SHA256_GUID,
    EFI_CERT_SHA384_GUID,      EFI_CERT_SHA512_GUID,      EFI_CERT_X509_SHA256_GUID,
    EFI_CERT_X509_SHA384_GUID, EFI_CERT_X509_SHA512_GUID,
};
constexpr UINT8 REVOCATION_TIME_SIZE = sizeof(EFI_TIME);
constexpr UINT8 HASH_SIZES[] = {20, 28, 32, 48, 64, 32 + REVOCATION_TIME_SIZE,
                                 48 + REVOCATION_TIME_SIZE, 64 + REVOCATION_TIME_SIZE};
static_assert(sizeof(HASH_SIZES) == sizeof(HASHES) / sizeof(HASHES[0]));
// Their names, in the order of HASHES.
UNPADDED constexpr char HASH_NAMES[] =
    "SHA-1\0SHA-224\0SHA-256\0SHA-384\0SHA-512\0X.509 TBS SHA-256\0X.509 TBS SHA-384\0"
    "X.509 TBS SHA-512";

// The fields of a list's header that can be at fault, by their offset.
UNPADDED constexpr char FIELDS[] = "SignatureListSize\0SignatureHeaderSize\0SignatureSize";
constexpr UINTN FIRST_FIELD = OFFSET_OF(EFI_SIGNATURE_LIST, SignatureListSize);
static_assert(OFFSET_OF(EFI_SIGNATURE_LIST, SignatureSize) - FIRST_FIELD == 2 * sizeof(UINT32));


bool Stop(SIGNATURE_WALK &Walk, SIGNATURE_LIST_PROBLEM Problem, UINTN At) {
  Walk.Problem = Problem;
  Walk.At = At;
  return false;
}

VOID PutSignature(OUTPUT_BUFFER &Output, const EFI_GUID &Type, const UINT8 *Data, UINT32 Size) {
  if (SameGuid(Type, EFI_CERT_X509_GUID)) {
    PutX509Text(Output, Data, Size);
    return;
  }
  for (UINTN Index = 0; Index < sizeof(HASH_SIZES); Index++) {
    if (!SameGuid(Type, HASHES[Index]) || Size != HASH_SIZES[Index]) continue;
    Put(Output, "%s ", NthText(HASH_NAMES, Index));
    PutHexBytes(Output, Data, Size, LOWER_HEX_2);
    return;
  }
  Put(Output, "%g, %d bytes", &Type, Size);
}

}  // namespace

VOID StartSignatureWalk(SIGNATURE_WALK &Walk, const UINT8 *Bytes, UINTN Length) {
  Walk = {};
  Walk.Bytes = Bytes;
  Walk.Length = Length;
}

bool NextSignature(SIGNATURE_WALK &Walk) {
  if (Walk.Problem != SIGNATURE_LISTS_END) return false;
  // At a list's end, the next list's header; a list without signatures is
  // passed over.
  while (Walk.Next == Walk.ListEnd) {
    UINTN At = Walk.ListEnd;
    if (At == Walk.Length) return Stop(Walk, SIGNATURE_LISTS_END, At);
    if (Walk.Length - At < LIST_HEADER_SIZE) return Stop(Walk, SIGNATURE_LIST_CUT_SHORT, At);
    EFI_SIGNATURE_LIST &List = Walk.List;
    __builtin_memcpy(&List, Walk.Bytes + At, LIST_HEADER_SIZE);
    UINT32 Size = List.SignatureListSize;
    if (Size < LIST_HEADER_SIZE) {
      return Stop(Walk, SIGNATURE_LIST_SIZE_SHORT,
                  At + OFFSET_OF(EFI_SIGNATURE_LIST, SignatureListSize));
    }
    if (Size > Walk.Length - At) {
      return Stop(Walk, SIGNATURE_LIST_SIZE_LONG,
                  At + OFFSET_OF(EFI_SIGNATURE_LIST, SignatureListSize));
    }
    if (List.SignatureHeaderSize > Size - LIST_HEADER_SIZE) {
      return Stop(Walk, SIGNATURE_HEADER_SIZE_LONG,
                  At + OFFSET_OF(EFI_SIGNATURE_LIST, SignatureHeaderSize));
    }
    UINTN SizeField = At + OFFSET_OF(EFI_SIGNATURE_LIST, SignatureSize);
    if (List.SignatureSize < OWNER_SIZE) return Stop(Walk, SIGNATURE_SIZE_SHORT, SizeField);
    // 32-bit arithmetic: each figure is a UINT32 of the header.
    if ((Size - LIST_HEADER_SIZE - List.SignatureHeaderSize) % List.SignatureSize != 0) {
      return Stop(Walk, SIGNATURE_SIZE_NOT_DIVIDING, SizeField);
    }
    Walk.ListEnd = At + Size;
    Walk.Next = At + LIST_HEADER_SIZE + List.SignatureHeaderSize;
  }
  Walk.At = Walk.Next;
  Walk.Next += Walk.List.SignatureSize;
  return true;
}

// Kept out of line, as the image's size asks (docs/image-size.md).
[[gnu::noinline]] VOID PutDatabaseText(OUTPUT_BUFFER &Output, const CHAR16 *Name, REASON Unread,
                     const UINT8 *Bytes, UINTN Length) {
  SIGNATURE_WALK Walk;
  StartSignatureWalk(Walk, Bytes, Length);
  UINT32 Count = 0;
  for (; Unread == REASON_NONE && NextSignature(Walk); Count++) {
    Put(Output, "%S %d: ", Name, Count);
    PutSignature(Output, Walk.List.SignatureType, Bytes + Walk.At + OWNER_SIZE,
                 Walk.List.SignatureSize - OWNER_SIZE);
    PutByte(Output, '\n');
  }
  if (Unread == REASON_NONE && Walk.Problem == SIGNATURE_LISTS_END && Count != 0) return;
  Put(Output, "%S: ", Name);
  if (Unread != REASON_NONE || Walk.Problem == SIGNATURE_LISTS_END) {
    Put(Output, "%s\n", ReasonText(Unread != REASON_NONE ? Unread : REASON_EMPTY));
    return;
  }
  Put(Output, "%s%X", MALFORMED_AT, Walk.At);
  // The list that breaks starts where the one before it ended; one cut
  // short has no field at fault.
  UINTN Field = Walk.At - Walk.ListEnd;
  if (Field != 0) {
    Put(Output, ": %s 0x%X", NthText(FIELDS, (Field - FIRST_FIELD) / sizeof(UINT32)),
        ReadUnaligned32(Bytes + Walk.At));
  }
  PutByte(Output, '\n');
}
