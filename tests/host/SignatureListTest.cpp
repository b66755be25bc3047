/*
 * Checks the walk over signature lists and the text made from it, down to single bytes. Walk steps
 * through a buffer and records the offset of each signature, why the walk ended and where; TextOf
 * collects the lines written for a database of the same kind of bytes. Both first copy the bytes
 * into a block of exactly their size, so a read past the end can be caught. Most broken inputs are
 * a sound list followed by one with a single size field overwritten, which shows that what
 * precedes the break is still found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/secureboot/SignatureList.h"
#include "tests/host/ExactBlock.h"
#include "tests/host/SecureBootBuilder.h"

namespace {

Der Filled(size_t Size, UINT8 Byte) { return Der(Size, Byte); }

// Two SHA-256 lists, 76 and 124 bytes, and one of a header of 8.
const std::vector<UINT8> ONE_HASH = SignatureList(SHA256_TYPE, {Filled(32, 0xA1)});
const std::vector<UINT8> TWO_HASHES =
    SignatureList(SHA256_TYPE, {Filled(32, 0xB1), Filled(32, 0xB2)});
// 28 bytes of list header, 8 of its own, then 16 of owner and 20 of hash: 72 in all, with the
// signature at 36.
const std::vector<UINT8> WITH_HEADER = SignatureList(SHA1_TYPE, {Filled(20, 0xC1)}, 8);

struct Walked {
  std::vector<size_t> Signatures;
  SIGNATURE_LIST_PROBLEM Problem;
  size_t StoppedAt;
};

Walked Walk(const std::vector<UINT8> &Bytes) {
  // A block of exactly the bytes: a read past them is the sanitizer's.
  ExactBlock Block(Bytes.size());
  std::copy(Bytes.begin(), Bytes.end(), Block.Data());
  SIGNATURE_WALK Walk;
  StartSignatureWalk(Walk, Block.Data(), Block.Size());
  Walked Found;
  while (NextSignature(Walk)) Found.Signatures.push_back(Walk.At);
  Found.Problem = Walk.Problem;
  Found.StoppedAt = Walk.At;
  // Once stopped, it stays stopped where it stopped.
  EXPECT_FALSE(NextSignature(Walk));
  EXPECT_EQ(Walk.At, Found.StoppedAt);
  return Found;
}

// Takes the bytes by value, so ONE_HASH and the others stay as built. Offset 16 is the list's
// size, 20 its own header's size and 24 the size of one signature.
std::vector<UINT8> With32(std::vector<UINT8> Bytes, size_t Offset, UINT32 Value) {
  Put32(Bytes, Offset, Value);
  return Bytes;
}

TEST(SignatureListTest, EverySignatureOfEveryListIsFound) {
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    // Offsets of each signature's owner, from the first byte of all the lists. In the two-list
    // case 76 is the size of ONE_HASH; the next list's signatures lie at 76 + 28 = 104 and, 48
    // bytes on, at 152.
    std::vector<size_t> Signatures;
  } Cases[] = {
      {"no bytes", {}, {}},
      {"one list", TWO_HASHES, {28, 76}},
      {"lists one after another", ONE_HASH + TWO_HASHES, {28, 76 + 28, 76 + 76}},
      // Its own header lies between a list's header and its signatures.
      {"a list with a header of its own", WITH_HEADER + ONE_HASH, {36, 72 + 28}},
      {"a list without signatures",
       ONE_HASH + SignatureList(SHA256_TYPE, {}) + ONE_HASH,
       {28, 76 + 28 + 28}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Walked Found = Walk(Case.Bytes);
    EXPECT_EQ(Found.Signatures, Case.Signatures);
    EXPECT_EQ(Found.Problem, SIGNATURE_LISTS_END);
    EXPECT_EQ(Found.StoppedAt, Case.Bytes.size());
  }
}

// A list whose sizes do not fit stops the walk at the field at fault,
// after the signatures before it; sizes near 4 GiB do not wrap.
TEST(SignatureListTest, ListsThatDoNotFitStopTheWalkWhereTheyBreak) {
  const size_t Second = ONE_HASH.size();
  // Several values sit right at a limit: 27 is one short of the 28-byte header, 77 one more than
  // the 76 bytes left, 49 one more than the 48 after the header, 15 one short of an owner. 47 goes
  // into those 48 once and leaves 1 over.
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    SIGNATURE_LIST_PROBLEM Problem;
    size_t StoppedAt;
  } Cases[] = {
      {"fewer bytes than a header", std::vector<UINT8>(ONE_HASH.begin(), ONE_HASH.begin() + 27),
       SIGNATURE_LIST_CUT_SHORT, 0},
      {"bytes after the last list", ONE_HASH + std::vector<UINT8>(27, 0), SIGNATURE_LIST_CUT_SHORT,
       Second},
      {"a list size short of its header", ONE_HASH + With32(ONE_HASH, 16, 27),
       SIGNATURE_LIST_SIZE_SHORT, Second + 16},
      {"a list one byte past the end", ONE_HASH + With32(ONE_HASH, 16, 77),
       SIGNATURE_LIST_SIZE_LONG, Second + 16},
      {"a list size of 4 GiB less one", ONE_HASH + With32(ONE_HASH, 16, 0xFFFFFFFF),
       SIGNATURE_LIST_SIZE_LONG, Second + 16},
      {"a header past its list", ONE_HASH + With32(ONE_HASH, 20, 49), SIGNATURE_HEADER_SIZE_LONG,
       Second + 20},
      {"a header of 4 GiB less one", ONE_HASH + With32(ONE_HASH, 20, 0xFFFFFFFF),
       SIGNATURE_HEADER_SIZE_LONG, Second + 20},
      {"signatures of no bytes", ONE_HASH + With32(ONE_HASH, 24, 0), SIGNATURE_SIZE_SHORT,
       Second + 24},
      {"signatures shorter than an owner", ONE_HASH + With32(ONE_HASH, 24, 15),
       SIGNATURE_SIZE_SHORT, Second + 24},
      {"signatures that leave bytes over", ONE_HASH + With32(ONE_HASH, 24, 47),
       SIGNATURE_SIZE_NOT_DIVIDING, Second + 24},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Walked Found = Walk(Case.Bytes);
    // Only the case with 27 bytes in all stops before 76; the others must have passed the sound
    // list's signature at 28.
    EXPECT_EQ(Found.Signatures,
              Case.StoppedAt < Second ? std::vector<size_t>{} : std::vector<size_t>{28});
    EXPECT_EQ(Found.Problem, Case.Problem);
    EXPECT_EQ(Found.StoppedAt, Case.StoppedAt);
  }
}

std::string TextOf(const std::vector<UINT8> &Bytes) {
  ExactBlock Block(Bytes.size());
  std::copy(Bytes.begin(), Bytes.end(), Block.Data());
  return WrittenText(
      [&](OUTPUT_BUFFER &Output) {
        PutDatabaseText(Output, u"dbx", REASON_NONE, Block.Data(), Block.Size());
      });
}

// The same two hex digits Count times.
std::string Repeated(const char *Digits, size_t Count) {
  std::string Text;
  for (size_t Index = 0; Index < Count; Index++) Text += Digits;
  return Text;
}

// A line for each signature, numbered across the lists; a hash by its
// type and value, other data by its type's GUID and size.
TEST(SignatureListTest, EachSignatureGetsALine) {
  std::vector<UINT8> Revoked = {0x11, 0x22};
  // resize keeps the two bytes and pads with 0x33 to 48: 32 for the hash and 16 for the time. The
  // expected line has all 48 in hex, 1122 and then 46 times 33.
  Revoked.resize(32 + 16, 0x33);
  // The year 2120 needs GeneralizedTime with its four digits; UTCTime's two digits reach only 2049
  // in certificates.
  const Der SnakeOil = Certificate({{{{10, UTF8_STRING, "SnakeOil"}}},
                                    {{{10, UTF8_STRING, "SnakeOil"}}},
                                    GENERALIZED_TIME,
                                    "21200814184322Z"});
  // 31 bytes under SHA256_TYPE are not shown as a hash but by GUID and size. The sizes told leave
  // out the 16 bytes of owner, so the RSA2048_TYPE entry reads 256, not 272.
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    std::string Text;
  } Cases[] = {
      {"hashes across lists", TWO_HASHES + WITH_HEADER,
       "dbx 0: SHA-256 " + Repeated("b1", 32) + "\ndbx 1: SHA-256 " + Repeated("b2", 32) +
           "\ndbx 2: SHA-1 " + Repeated("c1", 20) + "\n"},
      {"a certificate's hash and the time it is revoked from",
       SignatureList(X509_SHA256_TYPE, {Revoked}),
       "dbx 0: X.509 TBS SHA-256 1122" + Repeated("33", 46) + "\n"},
      {"a SHA-512", SignatureList(SHA512_TYPE, {Filled(64, 0x0F)}),
       "dbx 0: SHA-512 " + Repeated("0f", 64) + "\n"},
      {"a hash of another size", SignatureList(SHA256_TYPE, {Filled(31, 0xA1)}),
       "dbx 0: c1c41626-504c-4092-aca9-41f936934328, 31 bytes\n"},
      {"a type of no name", SignatureList(RSA2048_TYPE, {Filled(256, 0x01)}),
       "dbx 0: 3c5766e8-269c-4e34-aa14-ed776e85b3b6, 256 bytes\n"},
      {"a certificate", SignatureList(X509_TYPE, {SnakeOil}),
       "dbx 0: X.509 subject O = SnakeOil; issuer O = SnakeOil; notAfter 2120-08-14 18:43:22 "
       "UTC\n"},
      {"no signatures", SignatureList(SHA256_TYPE, {}), "dbx: empty\n"},
      {"no bytes", {}, "dbx: empty\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(TextOf(Case.Bytes), Case.Text);
  }
}

// The signatures before the break, then where the lists break: the field
// at fault and its value, or that a header is cut short.
TEST(SignatureListTest, WhereTheListsBreakIsALine) {
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    // 76 + 16 is 0x5C, 76 + 20 is 0x60 and 76 + 24 is 0x64. A header cut short has no field to
    // blame, so its line gives just the list's start, 0x4C.
    std::string Last;
  } Cases[] = {
      {"a list size", ONE_HASH + With32(ONE_HASH, 16, 0x1234),
       "dbx: malformed at byte 0x5C: SignatureListSize 0x1234\n"},
      {"a header size", ONE_HASH + With32(ONE_HASH, 20, 0xFFFFFFFF),
       "dbx: malformed at byte 0x60: SignatureHeaderSize 0xFFFFFFFF\n"},
      {"a signature size", ONE_HASH + With32(ONE_HASH, 24, 47),
       "dbx: malformed at byte 0x64: SignatureSize 0x2F\n"},
      {"a header cut short", ONE_HASH + std::vector<UINT8>(3, 0), "dbx: malformed at byte 0x4C\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(TextOf(Case.Bytes), "dbx 0: SHA-256 " + Repeated("a1", 32) + "\n" + Case.Last);
  }
}

}  // namespace
