// The link map reader and the number readers, on maps given as text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "appforge/link_map.h"
#include "appforge/number_text.h"

namespace {

using namespace appforge;

// rc is ReadLinkMap's return code; header and table are what it filled in.
struct MapResult {
  int rc;
  AtfHeader header;
  std::vector<AtfSegment> table;
};

// The table is sized before the call and ReadLinkMap writes into it; at the default capacity 20
// segments fit and a 21st gives kMapTableFull.
MapResult Read(const std::string& text, std::size_t capacity = kAtfMaxSegments) {
  std::istringstream in(text);
  MapResult result{0, {}, std::vector<AtfSegment>(capacity)};
  result.rc = ReadLinkMap(in, result.header, result.table);
  return result;
}

// Both _ATF_TOP and _ATF_BTM are required: NoTop and NoBottom fail without them.
const std::string kSymbols = "SYMBOL\n_ATF_TOP H1000\n_ATF_BTM H3001\n";

// Builds n six-column lines named S0, S1, ..., each with a different fifth column, for example "S0
// H1 x H2 H1000 CODE(R)".
std::string Segments(int n) {
  std::string lines;
  for (int i = 0; i < n; ++i) lines += "S" + std::to_string(i) + " H1 x H2 H" + std::to_string(1000 + i) + " CODE(R)\n";
  return lines;
}

// Leading spaces, extra head words, extra columns and unknown symbols such as _other are all
// skipped; the six kinds map to the expected codes, with CODE(R), CODE(RW) and IVECT(RW) all
// giving kAtfCode.
TEST(LinkMap, ReadsSegmentsAndSymbols) {
  const MapResult r = Read(
      "SEGMENT  ADDR SIZE TOP LOAD ATTR\n"
      "  P     H00001000  H0100  H00001010  H00001020  CODE(R)   extra  columns\n"
      "C H2 - H3 H4 CODE(RW)\nI H2 - H3 H4 IVECT(RW)\nR H2 - H3 H4 IDATA(R)\nW H2 - H3 H4 IDATA(RW)\nD H2 - H3 H4 DATA(RW)\n"
      "SYMBOL VALUE\n_ATF_TOP H00001000\n_other Hdead\n_ATF_BTM H00003001\n_ATF_Main H1010\n_ATF_Command H1020\n");
  ASSERT_EQ(r.rc, kMapOk);
  EXPECT_EQ(r.header.count, 6);
  EXPECT_EQ(r.header.programTop, 0x1000u);
  EXPECT_EQ(r.header.programBottom, 0x3001u);
  EXPECT_EQ(r.header.mainFunction, 0x1010u);
  EXPECT_EQ(r.header.commandHandler, 0x1020u);
  EXPECT_EQ(std::string(AtfText(r.table[0].name)), "P");
  EXPECT_EQ(r.table[0].value2, 0x1000u);
  EXPECT_EQ(r.table[0].value4, 0x1010u);
  EXPECT_EQ(r.table[0].imageOffset, 0x1020u);  // still absolute: the builder subtracts the base
  const std::uint16_t kinds[] = {kAtfCode, kAtfCode, kAtfCode, kAtfIdataR, kAtfIdataRw, kAtfData};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.table[static_cast<std::size_t>(i)].kind, kinds[i]) << i;
}

struct MapCase {
  const char* name;
  std::string text;
  int rc;
};

// gtest then prints a failing case by its name instead of its raw bytes.
void PrintTo(const MapCase& c, std::ostream* out) { *out << c.name; }

class MapForms : public testing::TestWithParam<MapCase> {};

TEST_P(MapForms, GiveTheirResult) {
  const MapCase& c = GetParam();
  EXPECT_EQ(Read(c.text).rc, c.rc);
}

// A column of 31 characters is accepted and one of 32 is rejected, but only in the columns the
// reader uses.
const std::string k31(31, 'N');
const std::string k32(32, 'N');

// The head is found after blank lines and in any case, and RLL lines are skipped in any case.
// Kinds must be upper case, and a zero top or bottom fails even when it is set late, as in
// LastTopWins.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapForms,
    testing::Values(
        MapCase{"LowerCaseHeadAfterBlankLines", "\n \n\t\r\n  segment list\r\n" + Segments(1) + kSymbols, kMapOk},
        MapCase{"RllLinesInAnyCaseIgnored", "SEGMENT\nRLL_X\nrll_whatever at all\nRlL_\n" + Segments(1) + kSymbols, kMapOk},
        MapCase{"LowerCaseSymbolKeyword", "SEGMENT\n" + Segments(1) + "symbol\n_ATF_TOP H1\n_ATF_BTM H2\n", kMapOk},
        MapCase{"NoSegmentsAtAll", "SEGMENT\n" + kSymbols, kMapOk},
        MapCase{"LowerCaseKind", "SEGMENT\nP H1 x H2 H3 code(r)\n" + kSymbols, kMapBadForm},
        MapCase{"UnknownKind", "SEGMENT\nP H1 x H2 H3 CODE\n" + kSymbols, kMapBadForm},
        MapCase{"FiveColumns", "SEGMENT\nP H1 x H2 H3\n" + kSymbols, kMapBadForm},
        MapCase{"NoHead", "\n" + Segments(1) + kSymbols, kMapBadForm},
        MapCase{"HeadNotFirst", "MAP\nSEGMENT\n" + Segments(1) + kSymbols, kMapBadForm},
        MapCase{"Empty", "", kMapBadForm},
        MapCase{"EndBeforeSymbol", "SEGMENT\n" + Segments(2), kMapBadForm},
        MapCase{"SymbolLineOfOneColumn", "SEGMENT\n" + Segments(1) + kSymbols + "_lonely\n", kMapBadForm},
        MapCase{"NoBottom", "SEGMENT\n" + Segments(1) + "SYMBOL\n_ATF_TOP H1000\n", kMapBadForm},
        MapCase{"BottomZero", "SEGMENT\n" + Segments(1) + "SYMBOL\n_ATF_TOP H1000\n_ATF_BTM H0\n", kMapBadForm},
        MapCase{"NoTop", "SEGMENT\n" + Segments(1) + "SYMBOL\n_ATF_BTM H1000\n", kMapBadForm},
        MapCase{"SymbolNamesAreCaseSensitive", "SEGMENT\n" + Segments(1) + "SYMBOL\n_atf_top H1\n_ATF_BTM H2\n",
                kMapBadForm},
        MapCase{"LastTopWins", "SEGMENT\n" + Segments(1) + kSymbols + "_ATF_TOP H0\n", kMapBadForm},
        MapCase{"Column31", "SEGMENT\n" + k31 + " H1 x H2 H3 CODE(R)\n" + kSymbols, kMapOk},
        MapCase{"Column32", "SEGMENT\n" + k32 + " H1 x H2 H3 CODE(R)\n" + kSymbols, kMapBadForm},
        MapCase{"LongThirdColumn", "SEGMENT\nP H1 " + k32 + " H2 H3 CODE(R)\n" + kSymbols, kMapBadForm},
        MapCase{"LongSeventhColumnIgnored", "SEGMENT\nP H1 x H2 H3 CODE(R) " + k32 + "\n" + kSymbols, kMapOk},
        MapCase{"SymbolValue32", "SEGMENT\n" + Segments(1) + kSymbols + "_x H" + k31 + "\n", kMapBadForm},
        MapCase{"TwentySegments", "SEGMENT\n" + Segments(20) + kSymbols, kMapOk},
        MapCase{"TwentyOneSegments", "SEGMENT\n" + Segments(21) + kSymbols, kMapTableFull}),
    [](const testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

// A repeated symbol keeps its last value, and a missing _ATF_Command leaves commandHandler at 0.
TEST(LinkMap, LastOccurrenceOfASymbolCounts) {
  const MapResult r = Read("SEGMENT\n" + Segments(1) + kSymbols + "_ATF_Main H10\n_ATF_Main H20\n_ATF_TOP H30\n");
  ASSERT_EQ(r.rc, kMapOk);
  EXPECT_EQ(r.header.mainFunction, 0x20u);
  EXPECT_EQ(r.header.programTop, 0x30u);
  EXPECT_EQ(r.header.commandHandler, 0u);
}

TEST(LinkMap, AFileThatCannotBeOpenedGivesMinusOne) {
  AtfHeader header;
  std::vector<AtfSegment> table(kAtfMaxSegments);
  EXPECT_EQ(ReadLinkMap(std::filesystem::path("/nonexistent/prog.map"), header, table), kMapUnopenable);
}

// One prefix character, H or $, is skipped, then hex digits are read up to the first other
// character. Nine digits as in H123456789 overflow and saturate at 0xFFFFFFFF.
TEST(NumberText, MapColumnsSkipTheirPrefixAndStopAtTheFirstNonDigit) {
  EXPECT_EQ(MapColumnValue("H00001000"), 0x1000u);
  EXPECT_EQ(MapColumnValue("$ffFF"), 0xFFFFu);
  EXPECT_EQ(MapColumnValue("H12G4"), 0x12u);
  EXPECT_EQ(MapColumnValue("H"), 0u);
  EXPECT_EQ(MapColumnValue("Hxyz"), 0u);
  EXPECT_EQ(MapColumnValue(""), 0u);
  EXPECT_EQ(MapColumnValue("H123456789"), 0xFFFFFFFFu);
}

// Leading spaces and an optional 0x prefix are skipped, reading stops at a space, and values
// beyond 32 bits saturate.
TEST(NumberText, HexEntries) {
  EXPECT_EQ(ReadHexNumber("00030000"), 0x30000u);
  EXPECT_EQ(ReadHexNumber("  0x0001000A"), 0x1000Au);
  EXPECT_EQ(ReadHexNumber("0X1f"), 0x1Fu);
  EXPECT_EQ(ReadHexNumber("12 34"), 0x12u);
  EXPECT_EQ(ReadHexNumber(""), 0u);
  EXPECT_EQ(ReadHexNumber("zz"), 0u);
  EXPECT_EQ(ReadHexNumber("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(ReadHexNumber("100000000"), 0xFFFFFFFFu);
  EXPECT_EQ(ReadHexNumber("000000000001"), 1u);  // leading zeros are not "beyond 32 bits"
}

// A 0x prefix means hexadecimal and a leading 0 means octal. So "010" is 8, and "09" is 0 because
// 9 is not an octal digit.
TEST(NumberText, AutomaticBase) {
  EXPECT_EQ(ReadAutoBaseNumber("100"), 100u);
  EXPECT_EQ(ReadAutoBaseNumber("0x64"), 100u);
  EXPECT_EQ(ReadAutoBaseNumber(""), 0u);
  EXPECT_EQ(ReadAutoBaseNumber("010"), 8u);
  EXPECT_EQ(ReadAutoBaseNumber("09"), 0u);
  EXPECT_EQ(ReadAutoBaseNumber(" 12ab"), 12u);
  EXPECT_EQ(ReadAutoBaseNumber("4294967295"), 0xFFFFFFFFu);
  EXPECT_EQ(ReadAutoBaseNumber("4294967296"), 0xFFFFFFFFu);
}

}  // namespace
