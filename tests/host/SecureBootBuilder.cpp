/*
 * Builds byte images for Secure Boot tests: X.509 certificates in DER and EFI signature lists. A
 * certificate is assembled from the inside out, because a DER length stands before its contents:
 * parts are encoded, strung together by Join and wrapped by DerElement. SignatureList packs
 * equal-sized signatures behind a typed header, and operator+ sets lists end to end. Certificates
 * have only the structure, with filler for key and signature. WrittenText instead runs a writing
 * function on a temporary buffer and returns the bytes as text.
 */
#include "tests/host/SecureBootBuilder.h"

#include <cstring>

#include "capture/OutputBuffer.h"

namespace {

// Takes the 16 bytes in memory order. On a little-endian host the first three fields read
// reversed: A1 59 C0 A5 becomes 0xA5C059A1.
EFI_GUID GuidOf(const std::vector<UINT8> &Bytes) {
  EFI_GUID Guid;
  std::memcpy(&Guid, Bytes.data(), sizeof(Guid));
  return Guid;
}

Der Join(const std::vector<Der> &Parts) {
  Der Joined;
  for (const Der &Part : Parts) Joined.insert(Joined.end(), Part.begin(), Part.end());
  return Joined;
}

// The constructed bit 0x20 is part of both tags: 0x10 and 0x11 become 0x30 and 0x31.
constexpr UINT8 SEQUENCE = 0x30;
constexpr UINT8 SET = 0x31;

}  // namespace

// These GUIDs are filled by a function call at program start, so a static object in another source
// file that copies one may see zeros.
const EFI_GUID X509_TYPE = GuidOf({0xA1, 0x59, 0xC0, 0xA5, 0xE4, 0x94, 0xA7, 0x4A, 0x87, 0xB5, 0xAB,
                                   0x15, 0x5C, 0x2B, 0xF0, 0x72});
const EFI_GUID SHA1_TYPE = GuidOf({0x12, 0xA5, 0x6C, 0x82, 0x10, 0xCF, 0xC9, 0x4A, 0xB1, 0x87, 0xBE,
                                   0x01, 0x49, 0x66, 0x31, 0xBD});
const EFI_GUID SHA256_TYPE = GuidOf({0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40, 0xAC, 0xA9,
                                     0x41, 0xF9, 0x36, 0x93, 0x43, 0x28});
const EFI_GUID SHA512_TYPE = GuidOf({0xAE, 0x0F, 0x3E, 0x09, 0xC4, 0xA6, 0x50, 0x4F, 0x9F, 0x1B,
                                     0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A});
const EFI_GUID X509_SHA256_TYPE = GuidOf({0x92, 0xA4, 0xD2, 0x3B, 0xC0, 0x96, 0x79, 0x40, 0xB4,
                                          0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED});
const EFI_GUID RSA2048_TYPE = GuidOf({0xE8, 0x66, 0x57, 0x3C, 0x9C, 0x26, 0x34, 0x4E, 0xAA, 0x14,
                                      0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6});
const EFI_GUID MICROSOFT_OWNER = GuidOf({0xBD, 0x9A, 0xFA, 0x77, 0x59, 0x03, 0x32, 0x4D, 0xBD, 0x60,
                                         0x28, 0xF4, 0xE7, 0x8F, 0x78, 0x4B});

const EFI_GUID GLOBAL_VARIABLES = GuidOf({0x61, 0xDF, 0xE4, 0x8B, 0xCA, 0x93, 0xD2, 0x11, 0xAA,
                                          0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C});
const EFI_GUID IMAGE_SECURITY_DATABASE = GuidOf({0xCB, 0xB2, 0x19, 0xD7, 0x3A, 0x3D, 0x96, 0x45,
                                                 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F});

Der DerElement(UINT8 Tag, const Der &Contents) {
  Der Element = {Tag};
  size_t Length = Contents.size();
  // Lengths below 0x80 take one byte. Longer ones take a byte with the top bit set and the number
  // of length bytes, then the length itself: 300 bytes of contents give 82 01 2C.
  if (Length < 0x80) {
    Element.push_back((UINT8)Length);
  } else {
    Der Digits;
    // Each lower byte goes in before the loop reaches the next higher one, which lands in front of
    // it. The result is big-endian without leading zeros, as DER demands.
    for (; Length != 0; Length >>= 8) Digits.insert(Digits.begin(), (UINT8)Length);
    Element.push_back((UINT8)(0x80 | Digits.size()));
    Element.insert(Element.end(), Digits.begin(), Digits.end());
  }
  Element.insert(Element.end(), Contents.begin(), Contents.end());
  return Element;
}

Der DerText(UINT8 Tag, const std::string &Text) {
  return DerElement(Tag, Der(Text.begin(), Text.end()));
}

Der DerName(const Name &Sets) {
  std::vector<Der> Encoded;
  // One set may hold several attributes; sets and attributes keep the order the caller gave.
  for (const auto &Set : Sets) {
    std::vector<Der> Attributes;
    for (const NameAttribute &Attribute : Set) {
      // 0x55 0x04 encodes the object identifier prefix 2.5.4, and Type supplies the last number: 3
      // makes it the common name.
      Attributes.push_back(
          DerElement(SEQUENCE, Join({DerElement(0x06, {0x55, 0x04, Attribute.Type}),
                                     DerText(Attribute.Tag, Attribute.Value)})));
    }
    Encoded.push_back(DerElement(SET, Join(Attributes)));
  }
  return DerElement(SEQUENCE, Join(Encoded));
}

Der Certificate(const CertificateFields &Fields) {
  // sha256WithRSAEncryption, and an RSA key of filler.
  Der Algorithm = DerElement(
      SEQUENCE, Join({DerElement(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}),
                      {0x05, 0x00}}));
  // The bit string's contents start with a zero byte, the count of unused bits. Behind it stand
  // the modulus and the exponent 01 00 01, which is 65537.
  Der Key = DerElement(
      SEQUENCE,
      Join({DerElement(SEQUENCE, Join({DerElement(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01,
                                                         0x01, 0x01}),
                                       {0x05, 0x00}})),
            DerElement(0x03, Join({{0x00},
                                   DerElement(SEQUENCE, Join({DerElement(0x02, Der(65, 0xC1)),
                                                              DerElement(0x02, {1, 0, 1})}))}))}));
  std::vector<Der> Tbs;
  // The version sits in its own 0xA0 wrapper, and the value 2 means version 3. It is optional, so
  // without it the serial number is the first element.
  if (Fields.Version) Tbs.push_back(DerElement(0xA0, DerElement(0x02, {0x02})));
  Tbs.push_back(DerElement(0x02, {0x45, 0x01, 0xEE}));
  Tbs.push_back(Algorithm);
  Tbs.push_back(DerName(Fields.Issuer));
  Tbs.push_back(DerElement(SEQUENCE, Join({DerText(UTC_TIME, "110101000000Z"),
                                           DerText(Fields.NotAfterTag, Fields.NotAfter)})));
  Tbs.push_back(DerName(Fields.Subject));
  Tbs.push_back(Key);
  // The algorithm appears a second time outside the signed part, and X.509 requires both to agree;
  // one variable serves for both.
  return DerElement(SEQUENCE, Join({DerElement(SEQUENCE, Join(Tbs)), Algorithm,
                                    DerElement(0x03, Join({{0x00}, Der(64, 0x5A)}))}));
}

std::vector<UINT8> SignatureList(const EFI_GUID &Type, const std::vector<Der> &Signatures,
                                 UINT32 HeaderSize, const EFI_GUID &Owner) {
  // The first signature sets the size for the whole list, so all must be equally long. An empty
  // list states just the 16 bytes of the owner GUID.
  UINT32 SignatureSize = sizeof(EFI_GUID) + (Signatures.empty() ? 0 : Signatures[0].size());
  // The fixed part is 28 bytes, and the optional header behind it stays filled with 0xEE. One
  // 32-byte hash without that header gives a signature size of 48 and a list size of 76.
  std::vector<UINT8> List(sizeof(EFI_GUID) + 12 + HeaderSize, 0xEE);
  std::memcpy(List.data(), &Type, sizeof(Type));
  // The total is worked out before any signature is appended, while List.size() is still the
  // header part alone.
  Put32(List, 16, (UINT32)(List.size() + Signatures.size() * SignatureSize));
  Put32(List, 20, HeaderSize);
  Put32(List, 24, SignatureSize);
  for (const Der &Signature : Signatures) {
    const auto *OwnerBytes = reinterpret_cast<const UINT8 *>(&Owner);
    List.insert(List.end(), OwnerBytes, OwnerBytes + sizeof(Owner));
    List.insert(List.end(), Signature.begin(), Signature.end());
  }
  return List;
}

// First is taken by value, so the caller's list stays unchanged while the copy grows.
std::vector<UINT8> operator+(std::vector<UINT8> First, const std::vector<UINT8> &Second) {
  First.insert(First.end(), Second.begin(), Second.end());
  return First;
}

// The four bytes must already exist, since nothing is appended. They are stored in the host's byte
// order, and Offset need not be aligned.
void Put32(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
}

std::string WrittenText(const std::function<void(OUTPUT_BUFFER &)> &Write) {
  std::vector<UINT8> Bytes(OUTPUT_BUFFER_SIZE);
  OUTPUT_BUFFER Output = {};
  Output.Bytes = Bytes.data();
  // Zeroing leaves the status at EFI_SUCCESS, so an error is put there before Write sees the
  // buffer.
  Output.Writer.Status = EFI_ABORTED;
  Write(Output);
  // Used gives the length, so zero bytes in the text are kept and do not end it.
  return std::string(Output.Bytes, Output.Bytes + Output.Used);
}
