/*
 * Splits a boot option's raw bytes in one forward pass: header, description, then device path
 * nodes. Each length is compared with the bytes left before it is used. The first failure returns
 * at once, leaving the parts already found in Option and the rest zero.
 */
#include "capture/boot/LoadOption.h"

#include "firmware/DevicePath.h"

namespace {

constexpr UINTN NODE_HEADER_SIZE = sizeof(EFI_DEVICE_PATH_PROTOCOL);

UINTN Read16(const UINT8 *Bytes) { return Bytes[0] | (UINTN)Bytes[1] << 8; }

LOAD_OPTION_PROBLEM Broken(LOAD_OPTION &Option, LOAD_OPTION_PROBLEM Problem, UINTN Offset) {
  Option.ProblemOffset = Offset;
  return Option.Problem = Problem;
}

}  // namespace

LOAD_OPTION_PROBLEM ParseLoadOption(const UINT8 *Bytes, UINTN Length, LOAD_OPTION &Option) {
  Option = {};
  constexpr UINTN HEADER_SIZE = sizeof(EFI_LOAD_OPTION_HEADER);
  if (Length < HEADER_SIZE) return Option.Problem = LOAD_OPTION_SHORT;
  Option.Attributes = Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | (UINT32)Bytes[3] << 24;
  UINTN StatedLength = Read16(Bytes + OFFSET_OF(EFI_LOAD_OPTION_HEADER, FilePathListLength));

  UINTN At = HEADER_SIZE;
  // At starts no greater than Length and advances only while two bytes remain, so Length - At
  // cannot wrap.
  for (; Length - At >= sizeof(CHAR16) && Read16(Bytes + At) != 0; At += sizeof(CHAR16)) {
  }
  if (Length - At < sizeof(CHAR16)) return Option.Problem = LOAD_OPTION_UNENDED_DESCRIPTION;
  Option.Description = Bytes + HEADER_SIZE;
  Option.DescriptionLength = (At - HEADER_SIZE) / sizeof(CHAR16);
  At += sizeof(CHAR16);

  Option.Paths = Bytes + At;
  UINTN Left = Length - At;
  if (StatedLength > Left) {
    Option.PathsLength = Left;
    return Broken(Option, LOAD_OPTION_PATHS_PAST_END, Left);
  }
  Option.PathsLength = StatedLength;
  UINTN Offset = 0;
  while (true) {
    const UINT8 *Node = Option.Paths + Offset;
    // Tested ahead of the header check, so that a list used up exactly, or an empty one, counts as
    // lacking its end node.
    if (Offset == StatedLength) return Broken(Option, LOAD_OPTION_NO_END_NODE, Offset);
    if (StatedLength - Offset < NODE_HEADER_SIZE) {
      return Broken(Option, LOAD_OPTION_NODE_PAST_PATHS, Offset);
    }
    UINTN NodeLength = Read16(Node + OFFSET_OF(EFI_DEVICE_PATH_PROTOCOL, Length));
    // A length of 0 would leave Offset where it is, and the loop would never end.
    if (NodeLength < NODE_HEADER_SIZE) return Broken(Option, LOAD_OPTION_SHORT_NODE, Offset);
    if (NodeLength > StatedLength - Offset) {
      return Broken(Option, LOAD_OPTION_NODE_PAST_PATHS, Offset);
    }
    Offset += NodeLength;
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) break;
  }
  Option.PathLength = Offset;
  // Counted from the stated length, not from the end node, as the list may go on after the first
  // path.
  Option.OptionalData = Option.Paths + StatedLength;
  Option.OptionalDataLength = Left - StatedLength;
  return LOAD_OPTION_WELL_FORMED;
}
