/*
 * Feeds ParseLoadOption boot option variables built byte by byte and compares each part it reports
 * with offsets worked out by hand. Node, Description and Option build the pieces and operator+
 * joins them, so a case can state lengths that its bytes do not bear out. The table in Cases
 * drives one parameterized test over well-formed and broken variables, and a separate test parses
 * from an odd offset.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/boot/LoadOption.h"

namespace {

using Bytes = std::vector<UINT8>;

// Left is taken by value, so the shared constants such as PCI and END stay unchanged when they are
// joined.
Bytes operator+(Bytes Left, const Bytes &Right) {
  Left.insert(Left.end(), Right.begin(), Right.end());
  return Left;
}

// A device path node of Length bytes, its fields filled with Fill.
Bytes Node(UINT8 Type, UINT8 SubType, UINT16 Length, UINT8 Fill = 0xA5) {
  // The length goes in as given, low byte first, even when it is below the 4 bytes of the header.
  Bytes Made = {Type, SubType, (UINT8)Length, (UINT8)(Length >> 8)};
  // The header is never cut: a node that claims 0 or 3 bytes still occupies 4, so only its length
  // field is wrong.
  Made.resize(Length < 4 ? 4 : Length, Fill);
  return Made;
}

// PCI, FILE_PATH and END take 6 + 12 + 4 = 22 bytes, the list length that the first case states.
const Bytes PCI = Node(0x01, 0x01, 6);
const Bytes FILE_PATH = Node(0x04, 0x04, 12);
const Bytes END = Node(0x7F, 0xFF, 4);
const Bytes END_OF_INSTANCE = Node(0x7F, 0x01, 4);

Bytes Description(const std::u16string &Text) {
  Bytes Made;
  // The NUL is added here as a character of its own, so "Disk " becomes 6 characters or 12 bytes,
  // and the paths after it start at 6 + 12 = 18.
  for (char16_t Character : Text + u'\0') {
    Made.push_back((UINT8)Character);
    Made.push_back((UINT8)(Character >> 8));
  }
  return Made;
}

// Attributes, FilePathListLength, then the rest as given.
Bytes Option(UINT32 Attributes, UINT16 PathsLength, const Bytes &Rest) {
  // PathsLength is not derived from Rest, which lets a case claim 23 bytes of paths where only 10
  // follow.
  return Bytes{(UINT8)Attributes,         (UINT8)(Attributes >> 8), (UINT8)(Attributes >> 16),
               (UINT8)(Attributes >> 24), (UINT8)PathsLength,       (UINT8)(PathsLength >> 8)} +
         Rest;
}

// One variable and what parsing it must yield; the parts that a broken variable never reaches are
// expected as 0.
struct ParseCase {
  const char *Name;
  Bytes Variable;
  LOAD_OPTION_PROBLEM Problem;
  size_t DescriptionLength;  // CHAR16s
  // PathsAt counts bytes from the start of the variable. PathsLength covers the whole list,
  // PathLength only the first path with its end node: 14 and 10 where a second END follows. For a
  // list that claims more than the variable holds, PathsLength is the bytes that are left.
  size_t PathsAt, PathsLength, PathLength, OptionalLength;
};

// Offsets by hand: 6 bytes of header, then the description with its NUL.
const ParseCase Cases[] = {
    {"a path and optional data",
     Option(1, 22, Description(u"Disk ") + PCI + FILE_PATH + END + Bytes{'N', 0, 'X'}),
     LOAD_OPTION_WELL_FORMED, 5, 18, 22, 22, 3},
    {"no optional data", Option(1, 4, Description(u"") + END), LOAD_OPTION_WELL_FORMED, 0, 8, 4, 4,
     0},
    // The option boots the first path; the list may hold more.
    {"a second path after the first", Option(1, 14, Description(u"A") + PCI + END + END),
     LOAD_OPTION_WELL_FORMED, 1, 10, 14, 10, 0},
    {"an end of instance within the first path",
     Option(1, 14, Description(u"A") + PCI + END_OF_INSTANCE + END), LOAD_OPTION_WELL_FORMED, 1, 10,
     14, 14, 0},
    {"shorter than its header", Bytes{1, 0, 0, 0, 4}, LOAD_OPTION_SHORT, 0, 0, 0, 0, 0},
    {"nothing at all", Bytes{}, LOAD_OPTION_SHORT, 0, 0, 0, 0, 0},
    {"a description without its NUL", Option(1, 4, Bytes{'A', 0, 'B', 0}),
     LOAD_OPTION_UNENDED_DESCRIPTION, 0, 0, 0, 0, 0},
    // The NUL's second byte lies past the variable.
    {"a description cut in the middle of its NUL", Option(1, 4, Bytes{'A', 0, 0}),
     LOAD_OPTION_UNENDED_DESCRIPTION, 0, 0, 0, 0, 0},
    {"a path list longer than the variable", Option(1, 23, Description(u"Long") + PCI + END),
     LOAD_OPTION_PATHS_PAST_END, 4, 16, 10, 0, 0},
    {"a node of length 0", Option(1, 8, Description(u"A") + Node(0x01, 0x01, 0) + END),
     LOAD_OPTION_SHORT_NODE, 1, 10, 8, 0, 0},
    {"a node of length 3", Option(1, 8, Description(u"A") + Node(0x01, 0x01, 3) + END),
     LOAD_OPTION_SHORT_NODE, 1, 10, 8, 0, 0},
    {"a node that runs past the list", Option(1, 10, Description(u"A") + PCI + Node(0x7F, 0xFF, 8)),
     LOAD_OPTION_NODE_PAST_PATHS, 1, 10, 10, 0, 0},
    {"a list that ends within a node's header",
     Option(1, 8, Description(u"A") + PCI + Bytes{0x7F, 0xFF}), LOAD_OPTION_NODE_PAST_PATHS, 1, 10,
     8, 0, 0},
    {"no end node", Option(1, 6, Description(u"A") + PCI), LOAD_OPTION_NO_END_NODE, 1, 10, 6, 0, 0},
    {"an end of instance alone", Option(1, 4, Description(u"A") + END_OF_INSTANCE),
     LOAD_OPTION_NO_END_NODE, 1, 10, 4, 0, 0},
    {"an empty path list", Option(1, 0, Description(u"A") + END), LOAD_OPTION_NO_END_NODE, 1, 10, 0,
     0, 0},
};

class ParseLoadOptionTest : public ::testing::TestWithParam<ParseCase> {};

// Each case's bytes in a buffer of their own size: the sanitizer stops a
// read past them.
TEST_P(ParseLoadOptionTest, FindsEachPartOrWhereItBreaks) {
  const ParseCase &Case = GetParam();
  std::vector<UINT8> Variable(Case.Variable);
  // For the empty variable this is still a non-null pointer, to no bytes at all.
  auto Copy = std::make_unique<UINT8[]>(Variable.size());
  std::copy(Variable.begin(), Variable.end(), Copy.get());
  const UINT8 *Start = Copy.get();
  LOAD_OPTION Option;

  EXPECT_EQ(ParseLoadOption(Start, Variable.size(), Option), Case.Problem);
  // The problem is both returned and stored, and the two must agree.
  EXPECT_EQ(Option.Problem, Case.Problem);
  EXPECT_EQ(Option.DescriptionLength, Case.DescriptionLength);
  EXPECT_EQ(Option.PathLength, Case.PathLength);
  EXPECT_EQ(Option.OptionalDataLength, Case.OptionalLength);
  // This goes by the order of the enumerators, so moving or inserting a value in
  // LOAD_OPTION_PROBLEM changes which cases have these pointers checked.
  if (Case.Problem > LOAD_OPTION_UNENDED_DESCRIPTION) {
    EXPECT_EQ(Option.Description, Start + 6);
    EXPECT_EQ(Option.Paths, Start + Case.PathsAt);
    EXPECT_EQ(Option.PathsLength, Case.PathsLength);
  }
  if (Case.Problem == LOAD_OPTION_WELL_FORMED) {
    // Every well-formed case in the table is built with attributes of 1.
    EXPECT_EQ(Option.Attributes, 1u);
    EXPECT_EQ(Option.OptionalData, Start + Case.PathsAt + Case.PathsLength);
    // The optional data takes whatever follows the path list: in the first case it starts at 18 +
    // 22 = 40 and its 3 bytes end at 43, the variable's size.
    EXPECT_EQ(Option.OptionalData + Option.OptionalDataLength, Start + Variable.size());
  } else {
    EXPECT_EQ(Option.OptionalData, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(LoadOption, ParseLoadOptionTest, ::testing::ValuesIn(Cases),
                         [](const auto &Info) {
                           std::string Name;
                           for (const char *At = Info.param.Name; *At != 0; At++) {
                             // GoogleTest does not accept spaces in a parameter's name, so only
                             // letters and digits are kept. Names must still differ after that, as
                             // "a node of length 0" and "a node of length 3" do by their digit.
                             if (isalnum((unsigned char)*At)) Name += *At;
                           }
                           return Name;
                         });

TEST(LoadOptionTest, AttributesAreReadWhateverTheirAlignment) {
  // The extra byte in front puts the option at an odd address, where its 32-bit attributes are
  // misaligned. The value 0x80000109 has its top bit set and unlike bytes, so a wrong byte order
  // would show.
  Bytes Variable = Bytes{0} + Option(0x80000109, 4, Description(u"") + END);
  LOAD_OPTION Option;
  ASSERT_EQ(ParseLoadOption(Variable.data() + 1, Variable.size() - 1, Option),
            LOAD_OPTION_WELL_FORMED);
  EXPECT_EQ(Option.Attributes, 0x80000109u);
}

}  // namespace
