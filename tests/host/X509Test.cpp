#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/secureboot/X509.h"
#include "tests/host/ExactBlock.h"
#include "tests/host/SecureBootBuilder.h"

namespace {

// The lines of certificates whose names and dates openssl x509 -subject
// -issuer -enddate -nameopt esc_ctrl,esc_msb,ignore_type,sep_multiline,
// sname,space_eq showed for the same bytes; the first CN of each name, or
// else its first O.
const Name MICROSOFT_ROOT = {
    {{6, PRINTABLE_STRING, "US"}},
    {{8, PRINTABLE_STRING, "Washington"}},
    {{7, PRINTABLE_STRING, "Redmond"}},
    {{10, PRINTABLE_STRING, "Microsoft Corporation"}},
    {{3, PRINTABLE_STRING, "Microsoft Corporation Third Party Marketplace Root"}}};
const Name MICROSOFT_CA = {{{6, PRINTABLE_STRING, "US"}},
                           {{8, PRINTABLE_STRING, "Washington"}},
                           {{7, PRINTABLE_STRING, "Redmond"}},
                           {{10, PRINTABLE_STRING, "Microsoft Corporation"}},
                           {{3, PRINTABLE_STRING, "Microsoft Corporation UEFI CA 2011"}}};
const Name SNAKE_OIL = {{{6, PRINTABLE_STRING, "US"}},
                        {{8, UTF8_STRING, "Colorado"}},
                        {{7, UTF8_STRING, "Fort Collins"}},
                        {{10, UTF8_STRING, "SnakeOil"}}};

std::string TextOf(const Der &Certificate) {
  // A block of the certificate's size: a read past it is the sanitizer's.
  ExactBlock Block(Certificate.size());
  std::copy(Certificate.begin(), Certificate.end(), Block.Data());
  return WrittenText(
      [&](OUTPUT_BUFFER &Output) { PutX509Text(Output, Block.Data(), (UINT32)Block.Size()); });
}

TEST(X509Test, NamesAndDatesAreWhatOpensslShows) {
  const std::string Long = "X.509 subject CN = " + std::string(300, 'M') +
                           "; issuer CN = " + std::string(130, 'L') +
                           "; notAfter 2049-12-31 23:59:59 UTC";
  const struct {
    const char *Name;
    CertificateFields Fields;
    std::string Line;
  } Cases[] = {
      {"Microsoft's UEFI CA",
       {MICROSOFT_ROOT, MICROSOFT_CA, UTC_TIME, "260627213245Z"},
       "X.509 subject CN = Microsoft Corporation UEFI CA 2011; issuer CN = Microsoft Corporation "
       "Third Party Marketplace Root; notAfter 2026-06-27 21:32:45 UTC"},
      {"no common name, a GeneralizedTime",
       {SNAKE_OIL, SNAKE_OIL, GENERALIZED_TIME, "21200814184322Z"},
       "X.509 subject O = SnakeOil; issuer O = SnakeOil; notAfter 2120-08-14 18:43:22 UTC"},
      {"the first CN, also in a set of two; the first O",
       {{{{10, UTF8_STRING, "First Org"}}, {{10, UTF8_STRING, "Second Org"}}},
        {{{10, UTF8_STRING, "Org"}, {3, UTF8_STRING, "First"}}, {{3, UTF8_STRING, "Second"}}},
        UTC_TIME,
        "491231235959Z"},
       "X.509 subject CN = First; issuer O = First Org; notAfter 2049-12-31 23:59:59 UTC"},
      {"neither, no version, a UTCTime of 1950",
       {{}, {{{6, PRINTABLE_STRING, "US"}}}, UTC_TIME, "500101000000Z", false},
       "X.509 subject (no CN or O); issuer (no CN or O); notAfter 1950-01-01 00:00:00 UTC"},
      // Bytes beyond printable ASCII as \XX, a backslash doubled, whatever
      // the string's type.
      {"bytes beyond ASCII",
       {{{{3, BMP_STRING, std::string("\0Z\0o\0\xEB", 6)}}},
        {{{3, UTF8_STRING, "Caf\xC3\xA9 \\ \"Q\", +;\n"}}},
        UTC_TIME,
        "500101000000Z",
        false},
       "X.509 subject CN = Caf\\C3\\A9 \\\\ \"Q\", +;\\0A; issuer CN = \\00Z\\00o\\00\\EB; "
       "notAfter "
       "1950-01-01 00:00:00 UTC"},
      {"lengths of one and two bytes",
       {{{{3, UTF8_STRING, std::string(130, 'L')}}},
        {{{3, UTF8_STRING, std::string(300, 'M')}}},
        GENERALIZED_TIME,
        "20491231235959Z"},
       Long},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(TextOf(Certificate(Case.Fields)), Case.Line);
  }
}

// Where a certificate's DER does not make sense, the line says at which
// byte; nothing past the certificate's own bytes is read.
TEST(X509Test, ACertificateThatDoesNotFitIsMalformedWhereItBreaks) {
  const Der Good = Certificate({MICROSOFT_ROOT, MICROSOFT_CA, UTC_TIME, "260627213245Z"});
  auto Find = [&](const std::string &Text) {
    return (size_t)(std::search(Good.begin(), Good.end(), Text.begin(), Text.end()) - Good.begin());
  };
  // Its first bytes: 30 82 LL LL for the certificate, the same for the
  // to-be-signed part at 4, then the version at 8 and the serial number.
  const size_t Tbs = 4, Serial = 13,
               NotAfter = Find(
                   "\x17\x0D"
                   "260627213245Z");
  const size_t SubjectCommonName = Find(std::string("\x13\x22Microsoft Corporation UEFI"));
  ASSERT_EQ(Good[Tbs], 0x30);
  ASSERT_EQ(Good[Serial], 0x02);
  ASSERT_LT(NotAfter, Good.size());
  ASSERT_LT(SubjectCommonName, Good.size());

  const struct {
    const char *Name;
    size_t At;
    std::vector<UINT8> Bytes;
    size_t BrokenAt;
  } Cases[] = {
      {"an indefinite length", 1, {0x80}, 0},
      {"a length of five bytes", 1, {0x85}, 0},
      {"a set where the certificate's sequence is", 0, {0x31}, 0},
      {"a part longer than the certificate", Tbs + 2, {(UINT8)(Good[Tbs + 2] + 1)}, Tbs},
      {"a tag that goes on in further bytes", Serial, {0x1F}, Serial},
      {"a date that is not digits", NotAfter + 2, {'x'}, NotAfter},
      {"a date without its Z", NotAfter + 14, {'0'}, NotAfter},
      {"a GeneralizedTime of a UTCTime's length", NotAfter, {0x18}, NotAfter},
      {"a date longer than the validity", NotAfter + 1, {0x0F}, NotAfter},
      {"a value longer than its attribute", SubjectCommonName + 1, {0x7F}, SubjectCommonName},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Der Bad = Good;
    std::copy(Case.Bytes.begin(), Case.Bytes.end(), Bad.begin() + Case.At);
    char Expected[64];
    snprintf(Expected, sizeof(Expected), "X.509, malformed at byte 0x%zX", Case.BrokenAt);
    EXPECT_EQ(TextOf(Bad), Expected);
  }

  // Cut short anywhere, it breaks before its end.
  for (size_t Length = 0; Length < Good.size(); Length++) {
    std::string Text = TextOf(Der(Good.begin(), Good.begin() + Length));
    ASSERT_EQ(Text.rfind("X.509, malformed at byte 0x", 0), 0u) << Length << ": " << Text;
    EXPECT_LT(std::stoul(Text.substr(27), nullptr, 16), std::max<size_t>(Length, 1)) << Length;
  }
}

// Bytes after a whole certificate are no part of it: the signature's data
// may be longer.
TEST(X509Test, BytesAfterTheCertificateAreLeftAlone) {
  Der Padded = Certificate({SNAKE_OIL, SNAKE_OIL, GENERALIZED_TIME, "21200814184322Z"});
  Padded.insert(Padded.end(), 5, 0xFF);
  EXPECT_EQ(TextOf(Padded),
            "X.509 subject O = SnakeOil; issuer O = SnakeOil; notAfter 2120-08-14 18:43:22 UTC");
}

}  // namespace
