// The reader of an X.509 certificate's names and expiry, and its line in
// secureboot.txt, on the fuzzer's input as a certificate. Besides the
// sanitizers' findings (a read past the input is one), a run fails when a
// field it reads lies outside the input, a date is not in the form the
// line shows, a certificate breaks past its end, or the line is
// not one line of printable ASCII.
#include <string>

#include "capture/OutputBuffer.h"
#include "capture/secureboot/X509.h"
#include "tests/fuzz/FuzzFirmware.h"

namespace {

bool Within(const DER_ELEMENT &Element, size_t Size) {
  return Element.Start <= Size && Element.Length <= Size - Element.Start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  X509_FIELDS Fields;
  UINT32 BrokenAt = 0;
  bool Read = ReadX509(Data, (UINT32)Size, Fields, &BrokenAt);
  if (Read) {
    for (const X509_NAME_FIELD *Name : {&Fields.Subject, &Fields.Issuer}) {
      FuzzFirmware::Require(Name->Attribute == 0 || Name->Attribute == X509_COMMON_NAME ||
                                Name->Attribute == X509_ORGANISATION,
                            "a name of neither a CN nor an O");
      FuzzFirmware::Require(Name->Attribute == 0 || Within(Name->Value, Size),
                            "a name outside the certificate");
    }
    FuzzFirmware::Require(Within(Fields.NotAfter, Size) &&
                              (Fields.NotAfter.Length == 13 || Fields.NotAfter.Length == 15),
                          "a notAfter of another form");
  } else {
    // An element that is missing breaks it at its end.
    FuzzFirmware::Require(BrokenAt <= Size, "a certificate breaks outside itself",
                          std::to_string(BrokenAt));
  }

  std::vector<UINT8> Buffer(OUTPUT_BUFFER_SIZE);
  OUTPUT_BUFFER Output = {};
  Output.Bytes = Buffer.data();
  // No file is behind the buffer: a line never fills it.
  Output.Writer.Status = EFI_ABORTED;
  PutX509Text(Output, Data, (UINT32)Size);
  std::string Text(Output.Bytes, Output.Bytes + Output.Used);
  for (char Character : Text) {
    FuzzFirmware::Require(Character >= 0x20 && Character <= 0x7E,
                          "the line holds more than printable ASCII", Text);
  }
  FuzzFirmware::Require(Text.rfind(Read ? "X.509 subject " : "X.509, malformed at byte 0x", 0) == 0,
                        "the line starts otherwise", Text);
  return 0;
}
