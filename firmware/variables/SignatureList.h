// The Secure Boot key databases: PK and KEK under EFI_GLOBAL_VARIABLE, db,
// dbx, dbt and dbr under EFI_IMAGE_SECURITY_DATABASE_GUID. Each holds
// signature lists one after another: a header, a header of the list's type
// of SignatureHeaderSize bytes, then signatures of SignatureSize bytes each,
// every one the GUID of its owner followed by its data.
#pragma once
#include "firmware/Uefi.h"

inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID = {
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

struct EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
};
static_assert(OFFSET_OF(EFI_SIGNATURE_LIST, SignatureListSize) == 16);
static_assert(OFFSET_OF(EFI_SIGNATURE_LIST, SignatureHeaderSize) == 20);
static_assert(OFFSET_OF(EFI_SIGNATURE_LIST, SignatureSize) == 24);
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);

// A signature's data follows its owner's GUID.
struct EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
};
static_assert(sizeof(EFI_SIGNATURE_DATA) == 16);

// The types of signature list: a DER X.509 certificate, a hash of an image,
// and the hash of a certificate's to-be-signed part followed by the
// EFI_TIME from which it is revoked.
inline constexpr EFI_GUID EFI_CERT_X509_GUID = {
    0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
inline constexpr EFI_GUID EFI_CERT_SHA1_GUID = {
    0x826CA512, 0xCF10, 0x4AC9, {0xB1, 0x87, 0xBE, 0x01, 0x49, 0x66, 0x31, 0xBD}};
inline constexpr EFI_GUID EFI_CERT_SHA224_GUID = {
    0x0B6E5233, 0xA65C, 0x44C9, {0x94, 0x07, 0xD9, 0xAB, 0x83, 0xBF, 0xC8, 0xBD}};
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID = {
    0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};
inline constexpr EFI_GUID EFI_CERT_SHA384_GUID = {
    0xFF3E5307, 0x9FD0, 0x48C9, {0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01}};
inline constexpr EFI_GUID EFI_CERT_SHA512_GUID = {
    0x093E0FAE, 0xA6C4, 0x4F50, {0x9F, 0x1B, 0xD4, 0x1E, 0x2B, 0x89, 0xC1, 0x9A}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA256_GUID = {
    0x3BD2A492, 0x96C0, 0x4079, {0xB4, 0x20, 0xFC, 0xF9, 0x8E, 0xF1, 0x03, 0xED}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA384_GUID = {
    0x7076876E, 0x80C2, 0x4EE6, {0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B}};
inline constexpr EFI_GUID EFI_CERT_X509_SHA512_GUID = {
    0x446DBF63, 0x2502, 0x4CDA, {0xBC, 0xFA, 0x24, 0x65, 0xD2, 0xB0, 0xFE, 0x9D}};
