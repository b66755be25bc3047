/*
 * Runs the whole capture against fake firmware and a fake volume, and compares the text it leaves
 * about memory with lines spelled the way the Linux kernel prints them. A test sets the fake's
 * regions, or builds a memory attributes table in a block of its own, then calls Publish and Run
 * and reads memmap.txt or memattr.txt back. The console output and firmware.txt are checked for a
 * shorter account of the same facts. Publish has to come before Run, and a table's block has to
 * live until Run returns, because the published entry holds just its address.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/devicetree/DeviceTree.h"
#include "firmware/memory/MemoryAttributesTable.h"
#include "tests/host/CaptureSupport.h"
#include "tests/host/SmbiosBuilder.h"
#include "tests/host/TestSupport.h"

namespace {

// Ends the first line of both memmap.txt and memattr.txt, so it starts with the semicolon that
// follows the facts and carries that line's newline.
constexpr char FORM[] =
    "; each line as Linux 6.1 (Debian 12's kernel) prints it with efi=debug, columns RUN HP MR CC "
    "SP NV XP RP WP RO UCE WB WT WC UC\n";
// The low attribute bits fill the columns from the right: bit 0 is UC, bit 1 WC, bit 2 WT and bit
// 3 WB, so 0xF fills the last four.
constexpr char RUNTIME_CACHED[] = "|RUN|  |  |  |  |  |  |  |  |  |   |WB|WT|WC|UC]";
constexpr char RUNTIME_CODE[] = "|RUN|  |  |  |  |  |  |  |  |RO|   |  |  |  |  ]";
constexpr char RUNTIME_DATA[] = "|RUN|  |  |  |  |  |XP|  |  |  |   |  |  |  |  ]";
constexpr char UNCACHED[] = "|   |  |  |  |  |  |  |  |  |  |   |  |  |  |UC]";
constexpr UINT64 RUNTIME = EFI_MEMORY_RUNTIME;
constexpr UINT64 CACHED_EVERY_WAY = 0xF;

// Format must hold a single conversion for a size_t, as %02zu does; the compiler cannot check it
// here because it is not a literal. Text past 31 characters would be cut off.
std::string Numbered(const char *Format, size_t Value) {
  char Made[32];
  snprintf(Made, sizeof(Made), Format, Value);
  return Made;
}

// A line as the kernel's printf formats spell it, with the columns given.
std::string KernelLine(unsigned Index, const char *Type, const char *Columns, UINT64 Start,
                       UINT64 Pages) {
  char Line[200];
  // The range ends at its last byte, not one past it: 0x100 pages from 0x7F000000 end at
  // 0x7F0FFFFF and make 1MB. Megabytes are rounded down, so 0x12 pages, 72 KiB, show as 0MB. The
  // type is padded to 12 characters, which suits named types but not the unpadded type=15 form.
  snprintf(Line, sizeof(Line), "mem%02u: [%-12s%s range=[0x%016llx-0x%016llx] (%lluMB)\n", Index,
           Type, Columns, (unsigned long long)Start, (unsigned long long)(Start + Pages * 4096 - 1),
           (unsigned long long)(Pages * 4096 >> 20));
  return Line;
}

EFI_MEMORY_DESCRIPTOR Descriptor(UINT32 Type, UINT64 Start, UINT64 Pages, UINT64 Attribute) {
  EFI_MEMORY_DESCRIPTOR Made{};
  Made.Type = Type;
  Made.PhysicalStart = Start;
  // No expected line shows this value, so a line that took its address from the virtual start
  // would fail the comparison.
  Made.VirtualStart = 0x5A5A5A5A5A5A5A5A;
  Made.NumberOfPages = Pages;
  Made.Attribute = Attribute;
  return Made;
}

// A memory attributes table: the header, then Count descriptors of Size
// bytes each, the bytes past the structure filled with 0xEE.
std::vector<UINT8> AttributesTable(UINT32 Version, UINT32 Size, UINT32 Flags,
                                   const std::vector<EFI_MEMORY_DESCRIPTOR> &Descriptors,
                                   UINT32 Count) {
  std::vector<UINT8> Table(sizeof(EFI_MEMORY_ATTRIBUTES_TABLE));
  // Count goes into the header as given, whatever the number of Descriptors, so that a test can
  // make the header claim more than the table holds.
  EFI_MEMORY_ATTRIBUTES_TABLE Header = {Version, Count, Size, Flags};
  std::memcpy(Table.data(), &Header, sizeof(Header));
  for (const EFI_MEMORY_DESCRIPTOR &Entry : Descriptors) {
    std::vector<UINT8> Bytes(Size, 0xEE);
    // With a Size of 48 the 40 bytes of the structure are followed by 8 of filler, which a reader
    // stepping by the structure's own size would take for a descriptor. The smaller of the two
    // sizes keeps the copy inside Bytes.
    std::memcpy(Bytes.data(), &Entry, std::min<size_t>(Size, sizeof(Entry)));
    Table.insert(Table.end(), Bytes.begin(), Bytes.end());
  }
  return Table;
}

class MemoryFilesTest : public CaptureTest {
 protected:
  // Publishes a device tree, which makes the capture save, and Entries.
  void Publish(std::vector<EFI_CONFIGURATION_TABLE> Entries = {}) {
    // Entries is a copy, so the caller's list stays as it was. The tree goes in front of whatever
    // tables the test adds.
    Entries.insert(Entries.begin(), {EFI_DTB_TABLE_GUID, Tree.Data()});
    Firmware.SetConfigurationTable(Entries);
  }

  // Gives the line of firmware.txt that starts with Name and a colon, without its newline, or an
  // empty string if there is none. The newline in the search ties Name to the start of a line, so
  // the file's very first line is never found. If the last line had no newline, substr would stop
  // at the end of the text.
  std::string FirmwareLine(const std::string &Name) {
    std::string Text = AsText(File(u"firmware.txt"));
    size_t Start = Text.find("\n" + Name + ": ");
    return Start == std::string::npos
               ? ""
               : Text.substr(Start + 1, Text.find('\n', Start + 1) - Start - 1);
  }

  ExactBlock Tree = BlockOf(EmptyDeviceTree());
};

// The map as GetMemoryMap gave it at the start, stepping by the firmware's
// descriptor size, whatever lies in a descriptor beyond the structure.
TEST_F(MemoryFilesTest, TheMapIsSavedADescriptorALine) {
  // 40 bytes is the structure alone; 48 and 72 leave 8 and 32 bytes after it that must be stepped
  // over.
  for (UINTN Size : {(UINTN)40, (UINTN)48, (UINTN)72}) {
    SCOPED_TRACE(Size);
    // The passes share one fixture, so what the last pass wrote has to go, or its files and output
    // could satisfy this pass's checks.
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    Firmware.DescriptorSize = Size;
    Firmware.ExtraRegions = {
        Descriptor(EfiRuntimeServicesCode, 0x7F000000, 0x100, RUNTIME | CACHED_EVERY_WAY),
        Descriptor(EfiMemoryMappedIO, 0xFFC00000, 0x400, RUNTIME | EFI_MEMORY_UC),
        Descriptor(EfiUnacceptedMemoryType, 0x100000000, 0x40000, EFI_MEMORY_WB),
    };
    Publish();
    ASSERT_EQ(Run(), EFI_SUCCESS);

    std::string Text = AsText(File(u"memmap.txt"));
    // One line is the heading and the others are descriptors, hence Lines - 1 descriptors,
    // numbered from 0 to Lines - 2.
    size_t Lines = std::count(Text.begin(), Text.end(), '\n');
    std::string First = Text.substr(0, Text.find('\n') + 1);
    EXPECT_EQ(First, "Memory map: " + std::to_string(Lines - 1) + " descriptors of " +
                         std::to_string(Size) + " bytes, version 1" + FORM);
    // The fake's regions of its blocks come first, then these.
    std::string Last =
        KernelLine(Lines - 4, "Runtime Code", RUNTIME_CACHED, 0x7F000000, 0x100) +
        KernelLine(Lines - 3, "MMIO", "|RUN|  |  |  |  |  |  |  |  |  |   |  |  |  |UC]",
                   0xFFC00000, 0x400) +
        Numbered("mem%02zu: ", Lines - 2) +
        "[type=15|   |  |  |  |  |  |  |  |  |  |   |WB|  |  |  ] "
        "range=[0x0000000100000000-0x000000013fffffff] (1024MB)\n";
    // Without this check a short text would make the subtraction below wrap round, and substr
    // would throw. The three added regions are numbered Lines - 4 to Lines - 2; the last is
    // spelled by hand because its type has no name and so no padding.
    ASSERT_GE(Text.size(), Last.size());
    EXPECT_EQ(Text.substr(Text.size() - Last.size()), Last);
    EXPECT_EQ(FirmwareLine("Memory map"), "Memory map: " + std::to_string(Lines - 1) +
                                              " descriptors of " + std::to_string(Size) +
                                              " bytes, version 1");
  }
}

TEST_F(MemoryFilesTest, DescriptorsPastNinetyNineTakeThreeDigits) {
  // One page apiece, so the last region starts at 0xE0000000 + 119 * 0x1000, which is 0xE0077000.
  for (UINT64 Index = 0; Index < 120; Index++) {
    Firmware.ExtraRegions.push_back(
        Descriptor(EfiMemoryMappedIO, 0xE0000000 + Index * 0x1000, 1, EFI_MEMORY_UC));
  }
  Publish();
  ASSERT_EQ(Run(), EFI_SUCCESS);
  std::string Text = AsText(File(u"memmap.txt"));
  size_t Lines = std::count(Text.begin(), Text.end(), '\n');
  // The 120 regions and the heading make at least 121 lines, which assures that there is a
  // descriptor numbered 100.
  ASSERT_GT(Lines, 120u);
  std::string Last = KernelLine(Lines - 2, "MMIO", UNCACHED, 0xE0000000 + 119 * 0x1000, 1);
  EXPECT_EQ(Text.substr(Text.size() - Last.size()), Last);
  // Two digits are the least width, not a fixed one: the number grows at 100 and the earlier ones
  // get no extra zero.
  EXPECT_NE(Text.find("\nmem99: "), std::string::npos);
  EXPECT_NE(Text.find("\nmem100: "), std::string::npos);
}

// Firmware that gives no map leaves only addresses that cannot be memory
// refused; the capture goes on and says there is no map.
TEST_F(MemoryFilesTest, WithoutAMapNoFileIsWritten) {
  Firmware.MemoryMapStatus = EFI_UNSUPPORTED;
  Publish();
  ASSERT_EQ(Run(), EFI_SUCCESS);
  // The names are compared as a whole set, so a memmap.txt left behind, even an empty one, would
  // fail here.
  EXPECT_EQ(FilesIn(u"acpi\\1"), (Names{u"fdt.dtb", u"firmware.txt"}));
  EXPECT_NE(Firmware.Output().find(u"\r\nMemory map, not saved: the firmware gives none\r\n"),
            std::u16string::npos);
  EXPECT_EQ(FirmwareLine("Memory map"), "Memory map: none");
}

TEST_F(MemoryFilesTest, TheAttributesTableIsSavedInTheSameForm) {
  for (UINT32 Size : {40u, 48u, 64u}) {
    SCOPED_TRACE(Size);
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    // The two regions adjoin: 0x12 pages from 0x7F000000 end just before 0x7F012000. Neither has a
    // caching bit, so the last four columns stay blank.
    ExactBlock Table = BlockOf(AttributesTable(
        2, Size, 1,
        {Descriptor(EfiRuntimeServicesCode, 0x7F000000, 0x12, RUNTIME | EFI_MEMORY_RO),
         Descriptor(EfiRuntimeServicesData, 0x7F012000, 0x3, RUNTIME | EFI_MEMORY_XP)},
        2));
    Publish({{EFI_MEMORY_ATTRIBUTES_TABLE_GUID, Table.Data()}});
    ASSERT_EQ(Run(), EFI_SUCCESS);

    // These words recur in the file, on the console and in firmware.txt; the flags are added in
    // the file alone.
    std::string Facts = "version 2, 2 descriptors of " + std::to_string(Size) + " bytes";
    EXPECT_EQ(AsText(File(u"memattr.txt")),
              "Memory attributes table: " + Facts + ", flags 0x1" + FORM +
                  KernelLine(0, "Runtime Code", RUNTIME_CODE, 0x7F000000, 0x12) +
                  KernelLine(1, "Runtime Data", RUNTIME_DATA, 0x7F012000, 0x3));
    EXPECT_NE(
        Firmware.Output().find(Text("\r\nMemory attributes table @ 0x%016llX, ", AddressOf(Table)) +
                               Widen(Facts) + u": memattr.txt\r\n"),
        std::u16string::npos)
        << Narrow(Firmware.Output());
    EXPECT_EQ(FirmwareLine("Memory attributes table"), "Memory attributes table: " + Facts);
  }
}

// A table that lies or cannot be read whole is not saved; its line says why.
TEST_F(MemoryFilesTest, AnAttributesTableThatCannotBeReadIsNotSaved) {
  const EFI_MEMORY_DESCRIPTOR Code = Descriptor(EfiRuntimeServicesCode, 0x7F000000, 1, RUNTIME);
  // The cases follow the order in which a table can fail: its 16-byte header, then the descriptor
  // size, where 39 is one byte short of the structure, then the extent. In the last case
  // 0xFFFFFFFF * 48 is 0x2FFFFFFFD0, which needs more than 32 bits.
  const struct {
    const char *Name;
    std::vector<UINT8> Bytes;
    const char *Line;
  } Cases[] = {
      {"a header cut short", std::vector<UINT8>(12, 0), "not saved: header unreadable"},
      {"descriptors shorter than the structure", AttributesTable(1, 39, 0, {}, 1),
       "version 1, 1 descriptors of 39 bytes, not saved: descriptors too short"},
      {"one descriptor more than there is", AttributesTable(1, 48, 0, {Code}, 2),
       "version 1, 2 descriptors of 48 bytes, not saved: runs into unreadable memory"},
      {"a count that runs past the end of memory", AttributesTable(1, 48, 0, {Code}, 0xFFFFFFFF),
       "version 1, 4294967295 descriptors of 48 bytes, not saved: runs into unreadable memory"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Volume.Files.clear();
    Volume.Folders.clear();
    Firmware.ClearOutput();
    // The map describes whole pages, so bytes just past a block in mid-page would still count as
    // readable. Ending the block with its page puts the missing bytes, such as the last 4 of the
    // cut header, on the next page.
    ExactBlock Table = BlockOf(Case.Bytes, {.AtPageEnd = true});
    Publish({{EFI_MEMORY_ATTRIBUTES_TABLE_GUID, Table.Data()}});
    ASSERT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(FilesIn(u"acpi\\1").count(u"memattr.txt"), 0u);
    std::u16string Line =
        Text("Memory attributes table @ 0x%016llX, %s\r\n", AddressOf(Table), Case.Line);
    EXPECT_NE(Firmware.Output().find(Line), std::u16string::npos) << Narrow(Firmware.Output());
    // The reason stands on the console; firmware.txt says just this, even where the version and
    // count could be read.
    EXPECT_EQ(FirmwareLine("Memory attributes table"), "Memory attributes table: unreadable");
  }
}

// A count of 0 is a valid table, not a failure: the file is written and holds the heading with no
// descriptor line after it.
TEST_F(MemoryFilesTest, ATableOfNoDescriptorsIsSavedWithItsFirstLine) {
  ExactBlock Table = BlockOf(AttributesTable(1, 48, 0, {}, 0));
  Publish({{EFI_MEMORY_ATTRIBUTES_TABLE_GUID, Table.Data()}});
  ASSERT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(
      AsText(File(u"memattr.txt")),
      std::string("Memory attributes table: version 1, 0 descriptors of 48 bytes, flags 0x0") +
          FORM);
}

}  // namespace
