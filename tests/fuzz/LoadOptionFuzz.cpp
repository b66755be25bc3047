// The load-option parser on the input's bytes, and boot.txt's line of the
// option, as Boot0001 of a fake firmware whose rendering walks the path it
// is handed. Besides the sanitizers' findings, a run fails when a part the
// parser finds lies outside the option or does not fit the next, when a
// well-formed path does not end where the parser says, when the rendering
// is handed a path that does not end, or when the line is not one line.
#include <cstring>
#include <memory>
#include <string>

#include "capture/boot/BootEntries.h"
#include "capture/boot/LoadOption.h"
#include "firmware/DevicePath.h"
#include "firmware/Globals.h"
#include "tests/fuzz/FuzzFirmware.h"

namespace {

// Text of boot.txt stays in its buffer: twice the option's bytes in hex.
constexpr size_t MAX_WRITTEN = OUTPUT_BUFFER_SIZE / 4;

bool IsEnd(const UINT8 *Node) {
  return Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

size_t NodeLength(const UINT8 *Node) { return Node[2] | Node[3] << 8; }

CHAR16 *EFIAPI Render(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN, BOOLEAN) {
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  for (; !IsEnd(Node); Node += NodeLength(Node)) {
    if (NodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      FuzzFirmware::Require(false, "the rendering is handed a node shorter than its header");
      return nullptr;
    }
  }
  VOID *Text = nullptr;
  gBS->AllocatePool(EfiLoaderData, sizeof(u"path"), &Text);
  std::memcpy(Text, u"path", sizeof(u"path"));
  return static_cast<CHAR16 *>(Text);
}

void CheckParts(const UINT8 *Bytes, size_t Size, const LOAD_OPTION &Option,
                LOAD_OPTION_PROBLEM Problem) {
  FuzzFirmware::Require(Option.Problem == Problem, "the problem returned is not the one kept");
  if (Problem <= LOAD_OPTION_UNENDED_DESCRIPTION) return;
  const UINT8 *End = Bytes + Size;
  const UINT8 *Description = Option.Description;
  FuzzFirmware::Require(Description == Bytes + sizeof(EFI_LOAD_OPTION_HEADER) &&
                            Option.Paths == Description + 2 * (Option.DescriptionLength + 1) &&
                            Option.Paths <= End &&
                            Option.PathsLength <= (size_t)(End - Option.Paths),
                        "the description or the path list lies outside the option");
  FuzzFirmware::Require(Description[2 * Option.DescriptionLength] == 0 &&
                            Description[2 * Option.DescriptionLength + 1] == 0,
                        "the description does not end at its NUL");
  if (Problem != LOAD_OPTION_WELL_FORMED) return;
  size_t Offset = 0;
  while (Offset < Option.PathLength && !IsEnd(Option.Paths + Offset)) {
    Offset += NodeLength(Option.Paths + Offset);
  }
  FuzzFirmware::Require(Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Option.PathLength &&
                            Offset + NodeLength(Option.Paths + Offset) == Option.PathLength &&
                            Option.PathLength <= Option.PathsLength,
                        "a well-formed path does not end where the parser says");
  FuzzFirmware::Require(Option.OptionalData == Option.Paths + Option.PathsLength &&
                            Option.OptionalData + Option.OptionalDataLength == End,
                        "the optional data are not the rest of the option");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8 *Data, size_t Size) {
  // A copy of exactly the input's size: the sanitizer stops a read past it.
  std::unique_ptr<UINT8[]> Bytes(new UINT8[Size]);
  std::memcpy(Bytes.get(), Data, Size);
  LOAD_OPTION Option;
  CheckParts(Bytes.get(), Size, Option, ParseLoadOption(Bytes.get(), Size, Option));

  // No firmware keeps a variable of no bytes.
  if (Size == 0 || Size > MAX_WRITTEN) return 0;
  FakeFirmware Firmware;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL ToText = {nullptr, Render};
  Firmware.SetLocateResult(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, EFI_SUCCESS, &ToText);
  Firmware.SetVariable(u"Boot0001", EFI_GLOBAL_VARIABLE, std::vector<UINT8>(Data, Data + Size));
  BOOT_ENTRIES Boot;
  CollectBootEntries(Boot);
  std::vector<UINT8> Text(OUTPUT_BUFFER_SIZE);
  OUTPUT_BUFFER Output{};
  Output.Bytes = Text.data();
  WriteBootEntries(Output, Boot);
  FreeBootEntries(Boot);
  std::string Written(Text.begin(), Text.begin() + Output.Used);
  const std::string First = "No BootOrder is set; firmware will attempt recovery\nBoot0001";
  FuzzFirmware::Require(Written.compare(0, First.size(), First) == 0 &&
                            Written.find('\n', First.size()) == Written.size() - 1,
                        "the option is not one line of boot.txt", Written);
  return 0;
}
