/*
 * Checks the text made for one memory descriptor, character by character, against lines recorded
 * from a Linux kernel. LineOf fills a descriptor, has PutMemoryLine write it into a fresh output
 * buffer and returns the bytes used, so the tests need neither firmware nor a capture. Two tests
 * compare whole lines or the heading's column names; the others cut out the bracket or the range
 * and leave the rest unchecked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/memory/MemoryLine.h"

namespace {

// Returns the line with its newline. The virtual start stays 0, as no line shows it.
std::string LineOf(UINTN Index, UINT32 Type, UINT64 Start, UINT64 Pages, UINT64 Attribute) {
  std::vector<UINT8> Bytes(OUTPUT_BUFFER_SIZE);
  // Zeroing the structure sets Used to 0, so the line starts at the front of Bytes. The vector
  // owns the storage and must outlive the call that writes to it.
  OUTPUT_BUFFER Output{};
  Output.Bytes = Bytes.data();
  EFI_MEMORY_DESCRIPTOR Descriptor{};
  Descriptor.Type = Type;
  Descriptor.PhysicalStart = Start;
  Descriptor.NumberOfPages = Pages;
  Descriptor.Attribute = Attribute;
  PutMemoryLine(Output, Index, Descriptor);
  // Used marks the end of the text, so no terminating zero is looked for.
  return std::string(Bytes.begin(), Bytes.begin() + Output.Used);
}

// What Debian 12's kernel (6.1.0-59, Linux 6.1.195) printed with efi=debug
// for these descriptors, booted under OVMF X64 with them added to the map
// its stub read: the oracle of every line below.
const struct {
  // Padded to two digits at least: 0 gives mem00, while 130 gives mem130.
  UINTN Index;
  // A number without a name is printed in decimal and unpadded, so 0x70000000 becomes
  // type=1879048192. The bracket holds at most 63 characters: [type=2147483648 takes 16 and the
  // fifteen columns take 47, which leaves no room for the closing bracket. A two-digit type or a
  // name padded to 12 leaves enough.
  UINT32 Type;
  // Attribute 0x8008 sets NV and WB. A bit without a column, such as 0x20, replaces all the
  // columns with the whole value in hexadecimal, so that nothing is dropped silently. For the
  // range, 0x40000 pages from 0x10000300000 are 0x40000000 bytes, which end at 0x100402FFFFF and
  // show as 1024MB; 16 pages are 64 KiB and show as 0MB.
  UINT64 Start, Pages, Attribute;
  // Held without the newline, which the test adds before it compares.
  const char *Line;
} KernelLines[] = {
    {0, 3, 0, 1, 0xF,
     "mem00: [Boot Code   |   |  |  |  |  |  |  |  |  |  |   |WB|WT|WC|UC] "
     "range=[0x0000000000000000-0x0000000000000fff] (0MB)"},
    {130, 11, 0xFFC00000, 0x400, 0x8000000000000001,
     "mem130: [MMIO        |RUN|  |  |  |  |  |  |  |  |  |   |  |  |  |UC] "
     "range=[0x00000000ffc00000-0x00000000ffffffff] (4MB)"},
    // Unaccepted memory is a type it does not know.
    {131, 15, 0x10000000000, 16, 0x8,
     "mem131: [type=15|   |  |  |  |  |  |  |  |  |  |   |WB|  |  |  ] "
     "range=[0x0000010000000000-0x000001000000ffff] (0MB)"},
    {132, 16, 0x10000100000, 16, 0x1,
     "mem132: [type=16|   |  |  |  |  |  |  |  |  |  |   |  |  |  |UC] "
     "range=[0x0000010000100000-0x000001000010ffff] (0MB)"},
    // A long type number cuts off the closing bracket, or more.
    {133, 0x70000000, 0x10000200000, 16, 0x8000000000000008,
     "mem133: [type=1879048192|RUN|  |  |  |  |  |  |  |  |  |   |WB|  |  |   "
     "range=[0x0000010000200000-0x000001000020ffff] (0MB)"},
    {134, 14, 0x10000300000, 0x40000, 0x8008,
     "mem134: [Persistent  |   |  |  |  |  |NV|  |  |  |  |   |WB|  |  |  ] "
     "range=[0x0000010000300000-0x00000100402fffff] (1024MB)"},
    {135, 11, 0x10000400000, 1, 0x8000000000100001,
     "mem135: [MMIO        |RUN|HP|  |  |  |  |  |  |  |  |   |  |  |  |UC] "
     "range=[0x0000010000400000-0x0000010000400fff] (0MB)"},
    // Bits no column shows: the attributes whole, the ISA bits among them.
    {136, 0, 0x10000500000, 1, 0x4000000000000008,
     "mem136: [Reserved    |attr=0x4000000000000008] range=[0x0000010000500000-0x0000010000500fff] "
     "(0MB)"},
    {137, 0, 0x10000600000, 1, 0x200000,
     "mem137: [Reserved    |attr=0x0000000000200000] range=[0x0000010000600000-0x0000010000600fff] "
     "(0MB)"},
    {138, 0, 0x10000700000, 1, 0x20,
     "mem138: [Reserved    |attr=0x0000000000000020] range=[0x0000010000700000-0x0000010000700fff] "
     "(0MB)"},
    {139, 0, 0x20000000000, 0x10000000, 0x1,
     "mem139: [Reserved    |   |  |  |  |  |  |  |  |  |  |   |  |  |  |UC] "
     "range=[0x0000020000000000-0x000002ffffffffff] (1048576MB)"},
    {140, 0, 0x10000800000, 1, 0x1FF010,
     "mem140: [Reserved    |   |HP|MR|CC|SP|NV|XP|RP|WP|RO|UCE|  |  |  |  ] "
     "range=[0x0000010000800000-0x0000010000800fff] (0MB)"},
    {141, 0, 0x10000900000, 1, 0x0FFFF00000000000,
     "mem141: [Reserved    |attr=0x0ffff00000000000] range=[0x0000010000900000-0x0000010000900fff] "
     "(0MB)"},
    {142, 0x80000000, 0x10000A00000, 1, 0,
     "mem142: [type=2147483648|   |  |  |  |  |  |  |  |  |  |   |  |  |  |   "
     "range=[0x0000010000a00000-0x0000010000a00fff] (0MB)"},
    {143, 0xFFFFFFFF, 0x10000B00000, 1, 0xF,
     "mem143: [type=4294967295|   |  |  |  |  |  |  |  |  |  |   |WB|WT|WC|UC "
     "range=[0x0000010000b00000-0x0000010000b00fff] (0MB)"},
    {144, 12, 0x10000C00000, 3, 0x8000000000000001,
     "mem144: [MMIO Port   |RUN|  |  |  |  |  |  |  |  |  |   |  |  |  |UC] "
     "range=[0x0000010000c00000-0x0000010000c02fff] (0MB)"},
    {145, 13, 0x10000D00000, 256, 0x4,
     "mem145: [PAL Code    |   |  |  |  |  |  |  |  |  |  |   |  |WT|  |  ] "
     "range=[0x0000010000d00000-0x0000010000dfffff] (1MB)"},
    {146, 8, 0x10000E00000, 512, 0x2,
     "mem146: [Unusable    |   |  |  |  |  |  |  |  |  |  |   |  |  |WC|  ] "
     "range=[0x0000010000e00000-0x0000010000ffffff] (2MB)"},
};

TEST(MemoryLineTest, EachLineIsWhatTheKernelPrints) {
  for (const auto &Case : KernelLines) {
    EXPECT_EQ(LineOf(Case.Index, Case.Type, Case.Start, Case.Pages, Case.Attribute),
              std::string(Case.Line) + "\n");
  }
}

// The same kernel's lines of OVMF X64's memory attributes table, which it
// prints in a form of their own around the same bracket.
TEST(MemoryLineTest, EachBracketIsWhatTheKernelPrints) {
  // In these attributes bit 63 is RUN, 0x4000 is XP and 0x20000 is RO. No caching bit is set, so
  // the last four columns are blank.
  const struct {
    UINT32 Type;
    UINT64 Attribute;
    const char *Bracket;
  } Cases[] = {
      {EfiRuntimeServicesData, 0x8000000000004000,
       "[Runtime Data|RUN|  |  |  |  |  |XP|  |  |  |   |  |  |  |  ]"},
      {EfiRuntimeServicesCode, 0x8000000000020000,
       "[Runtime Code|RUN|  |  |  |  |  |  |  |  |RO|   |  |  |  |  ]"},
  };
  for (const auto &Case : Cases) {
    std::string Line = LineOf(0, Case.Type, 0xEAA0000, 0x102, Case.Attribute);
    // The bracket starts after the 7 characters of "mem00: ", which holds because the index passed
    // is 0; an index of three digits would shift it by one. The address and page count do not
    // reach the part compared.
    EXPECT_EQ(Line.substr(7, Line.find(" range=") - 7), Case.Bracket);
  }
}

// The x86 kernel drops such descriptors before it prints the map; the
// line keeps the arithmetic, 64 bits wide, that the others go by.
TEST(MemoryLineTest, PagesThatRunPastTheEndOfMemoryWrapRound) {
  // The last byte is Start + Pages * 4096 - 1 modulo 2 to the 64th. No pages give the byte before
  // the start, and 2 pages from 0xFFFFFFFFFFFFF000 end at 0xFFF. The megabytes come from the
  // wrapped product too: 0x0010000000000000 pages multiply to 0 and show 0MB, while one page fewer
  // shows 17592186044415MB.
  const struct {
    UINT64 Start, Pages;
    const char *Range;
  } Cases[] = {
      {0x10000000000, 0, "range=[0x0000010000000000-0x000000ffffffffff] (0MB)"},
      {0xFFFFFFFFFFFFF000, 1, "range=[0xfffffffffffff000-0xffffffffffffffff] (0MB)"},
      {0xFFFFFFFFFFFFF000, 2, "range=[0xfffffffffffff000-0x0000000000000fff] (0MB)"},
      {0x1000, 0x000FFFFFFFFFFFFF,
       "range=[0x0000000000001000-0xffffffffffffffff] (17592186044415MB)"},
      {0x1000, 0x0010000000000000, "range=[0x0000000000001000-0x0000000000000fff] (0MB)"},
      {0, 0xFFFFFFFFFFFFFFFF, "range=[0x0000000000000000-0xffffffffffffefff] (17592186044415MB)"},
  };
  for (const auto &Case : Cases) {
    std::string Line = LineOf(7, 0, Case.Start, Case.Pages, 0);
    // Compares from the range to the newline, so extra text after the megabytes would fail as
    // well. The index, type and attributes are the same throughout and are not compared.
    EXPECT_EQ(Line.substr(Line.find("range=")), std::string(Case.Range) + "\n") << Line;
  }
}

// Each name is preceded by a space and no newline follows, so the heading can put the list
// straight after a word and end the line itself. The names must keep the order of the columns in a
// line, or a reader would match bits to the wrong ones.
TEST(MemoryLineTest, TheColumnsNameThemselvesInOrder) {
  std::vector<UINT8> Bytes(OUTPUT_BUFFER_SIZE);
  OUTPUT_BUFFER Output{};
  Output.Bytes = Bytes.data();
  PutMemoryColumns(Output);
  EXPECT_EQ(std::string(Bytes.begin(), Bytes.begin() + Output.Used),
            " RUN HP MR CC SP NV XP RP WP RO UCE WB WT WC UC");
}

}  // namespace
