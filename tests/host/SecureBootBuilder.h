// Builds what Secure Boot variables hold for the host tests: DER X.509
// certificates made to measure in the parts AcpiCapture reads (their keys
// and signatures are filler), and signature lists. The lines expected of
// each certificate in the tests are what openssl x509 -subject -issuer
// -enddate -nameopt esc_ctrl,esc_msb,ignore_type,sep_multiline,sname,
// space_eq showed of the same bytes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "firmware/Uefi.h"

using Der = std::vector<UINT8>;

// An element: Tag, its length in the shortest form, Contents.
Der DerElement(UINT8 Tag, const Der &Contents);
Der DerText(UINT8 Tag, const std::string &Text);

// DER tags of the strings and times the tests use.
constexpr UINT8 UTF8_STRING = 0x0C;
constexpr UINT8 PRINTABLE_STRING = 0x13;
constexpr UINT8 BMP_STRING = 0x1E;
constexpr UINT8 UTC_TIME = 0x17;
constexpr UINT8 GENERALIZED_TIME = 0x18;

// One attribute of a name: 2.5.4.Type (3 CN, 6 C, 8 ST, 10 O) and its value.
struct NameAttribute {
  UINT8 Type;
  UINT8 Tag;
  std::string Value;
};
// A name: its sets of attributes in order, most of them of one attribute.
using Name = std::vector<std::vector<NameAttribute>>;
Der DerName(const Name &Sets);

struct CertificateFields {
  Name Issuer;
  Name Subject;
  UINT8 NotAfterTag = UTC_TIME;
  std::string NotAfter = "261019185142Z";
  // Version 1 certificates leave out the version.
  bool Version = true;
};
Der Certificate(const CertificateFields &Fields);

// Signature-list types as OVMF's variables hold them (db, dbx and
// SignatureSupport under OVMF X64), and the others as its firmware
// volumes carry them.
extern const EFI_GUID X509_TYPE;
extern const EFI_GUID SHA1_TYPE;
extern const EFI_GUID SHA256_TYPE;
extern const EFI_GUID SHA512_TYPE;
extern const EFI_GUID X509_SHA256_TYPE;
extern const EFI_GUID RSA2048_TYPE;
// Microsoft's owner GUID, as in OVMF's db.
extern const EFI_GUID MICROSOFT_OWNER;

// A whole list: its header, HeaderSize bytes of 0xEE, and each signature's
// owner and data; every signature must be as long as the first.
std::vector<UINT8> SignatureList(const EFI_GUID &Type, const std::vector<Der> &Signatures,
                                 UINT32 HeaderSize = 0, const EFI_GUID &Owner = MICROSOFT_OWNER);

std::vector<UINT8> operator+(std::vector<UINT8> First, const std::vector<UINT8> &Second);

// Stores Value little-endian at Offset.
void Put32(std::vector<UINT8> &Bytes, size_t Offset, UINT32 Value);

struct OUTPUT_BUFFER;

// The text Write puts in an output buffer of its own, which no file is
// behind: text that would need a flush is lost.
std::string WrittenText(const std::function<void(OUTPUT_BUFFER &)> &Write);

// The vendor GUIDs of the Secure Boot variables, as OVMF's dmpstore shows
// them: the global variables', and db's and dbx's.
extern const EFI_GUID GLOBAL_VARIABLES;
extern const EFI_GUID IMAGE_SECURITY_DATABASE;
