// The walk over a key database's signature lists, and its text in
// secureboot.txt, on the fuzzer's input as the variable's bytes. Besides
// the sanitizers' findings (a read past the input is one), a run fails
// when a signature lies outside its list or the input, the walk goes
// back, stops anywhere but at the end without a problem, or the text is
// not one ASCII line a signature and, where the lists break, one more.
#include <string>

#include "capture/OutputBuffer.h"
#include "capture/secureboot/SignatureList.h"
#include "tests/fuzz/FuzzFirmware.h"

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  SIGNATURE_WALK Walk;
  StartSignatureWalk(Walk, Data, Size);
  UINTN Count = 0;
  UINTN Before = 0;
  while (NextSignature(Walk)) {
    UINTN ListStart = Walk.ListEnd - Walk.List.SignatureListSize;
    FuzzFirmware::Require(Walk.At >= Before && Walk.At >= ListStart + sizeof(EFI_SIGNATURE_LIST) &&
                              Walk.At + Walk.List.SignatureSize <= Walk.ListEnd &&
                              Walk.ListEnd <= Size && Walk.List.SignatureSize >= 16,
                          "a signature outside its list", std::to_string(Walk.At));
    Before = Walk.At + Walk.List.SignatureSize;
    Count++;
  }
  bool Whole = Walk.Problem == SIGNATURE_LISTS_END;
  FuzzFirmware::Require(Whole ? Walk.At == Size : Walk.At < Size && Walk.At >= Before,
                        "the walk stops somewhere else", std::to_string(Walk.At));

  FakeVolume Volume;
  EFI_FILE_PROTOCOL *Root;
  Volume.Protocol()->OpenVolume(Volume.Protocol(), &Root);
  std::vector<UINT8> Buffer(OUTPUT_BUFFER_SIZE);
  OUTPUT_BUFFER Output = {};
  Output.Bytes = Buffer.data();
  CreateFile(Output.Writer, Root, u"secureboot.txt");
  PutDatabaseText(Output, u"db", REASON_NONE, Data, Size);
  FlushOutput(Output);
  FinishFile(Output.Writer);
  Root->Close(Root);
  const std::vector<UINT8> &File = Volume.Files.at(u"secureboot.txt");
  std::string Text(File.begin(), File.end());
  UINTN Lines = 0, Numbered = 0;
  for (size_t At = 0; At < Text.size(); At++) {
    char Character = Text[At];
    FuzzFirmware::Require(Character == '\n' || (Character >= 0x20 && Character <= 0x7E),
                          "secureboot.txt holds more than printable ASCII", Text);
    if (Character == '\n') Lines++;
    if ((At == 0 || Text[At - 1] == '\n') && Text.compare(At, 3, "db ") == 0) Numbered++;
  }
  FuzzFirmware::Require(!Text.empty() && Text.back() == '\n' && Numbered == Count &&
                            Lines == Count + (Whole && Count != 0 ? 0 : 1),
                        "secureboot.txt is not a line a signature", Text);
  return 0;
}
