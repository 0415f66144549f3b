/*
 * Parses a linker map in two phases over one stream: after a SEGMENT head line, each segment line
 * fills the next slot of the caller's table until a SYMBOL line, then symbol lines set addresses
 * in the header until the end. Every string_view here points into the one line buffer that
 * NextLine refills, so a view is valid only until the next line is read. Numeric columns go
 * through MapColumnValue, which drops one leading character and reads hexadecimal.
 */
#include "appforge/link_map.h"

#include <fstream>
#include <string>
#include <vector>

#include "appforge/number_text.h"

namespace appforge {
namespace {

bool IsMapSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view line) {
  while (!line.empty() && IsMapSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsMapSpace(line.back())) line.remove_suffix(1);
  return line;
}

// Whether `line` begins with `keyword` (upper case), letter case ignored.
bool StartsWithKeyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    char c = line[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

// The first `wanted` white-space separated columns of a trimmed line; fewer
// when the line has fewer.
std::vector<std::string_view> Columns(std::string_view line, std::size_t wanted) {
  std::vector<std::string_view> columns;
  std::size_t at = 0;
  // Stops after `wanted` columns, so the rest of the line is neither split nor length-checked; "a
  // b" with wanted 6 gives two columns.
  while (columns.size() < wanted) {
    while (at < line.size() && IsMapSpace(line[at])) ++at;
    if (at == line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && !IsMapSpace(line[at])) ++at;
    columns.push_back(line.substr(start, at - start));
  }
  return columns;
}

bool AnyTooLong(const std::vector<std::string_view>& columns) {
  for (std::string_view column : columns) {
    if (column.size() > kMapColumnMax) return true;
  }
  return false;
}

bool KindOf(std::string_view text, std::uint16_t& kind) {
  // Exact, case-sensitive match; three texts map to kAtfCode, and any other text leaves `kind`
  // unchanged and returns false.
  static constexpr struct {
    std::string_view text;
    AtfSegmentKind kind;
  } kKinds[] = {
      {"CODE(R)", kAtfCode},     {"CODE(RW)", kAtfCode},     {"IVECT(RW)", kAtfCode},
      {"IDATA(R)", kAtfIdataR},  {"IDATA(RW)", kAtfIdataRw}, {"DATA(RW)", kAtfData},
  };
  for (const auto& entry : kKinds) {
    if (entry.text == text) {
      kind = entry.kind;
      return true;
    }
  }
  return false;
}

// The next trimmed non-empty line; false at the end of the map.
bool NextLine(std::istream& map, std::string& buffer, std::string_view& line) {
  while (std::getline(map, buffer)) {
    line = Trim(buffer);
    if (!line.empty()) return true;
  }
  return false;
}

}  // namespace

std::uint32_t MapColumnValue(std::string_view column) {
  if (column.empty()) return 0;
  // Example: column "x1F0z" skips 'x', reads "1F0" and stops at 'z', giving 0x1F0; a one-character
  // column gives 0.
  return ReadHexDigits(column.substr(1));
}

int ReadLinkMap(std::istream& map, AtfHeader& header, std::span<AtfSegment> table) {
  // Zeroed first so values left in header from before cannot pass the final check; commandHandler
  // and mainFunction are not reset and keep the caller's values when their symbols are absent.
  header.programTop = 0;
  header.programBottom = 0;
  std::string buffer;
  std::string_view line;

  if (!NextLine(map, buffer, line) || !StartsWithKeyword(line, "SEGMENT")) return kMapBadForm;

  std::size_t count = 0;
  for (;;) {
    if (!NextLine(map, buffer, line)) return kMapBadForm;
    if (StartsWithKeyword(line, "SYMBOL")) break;
    if (StartsWithKeyword(line, "RLL_")) continue;
    const auto columns = Columns(line, 6);
    if (columns.size() < 6 || AnyTooLong(columns)) return kMapBadForm;
    // Checked after the columns, so a malformed line reports kMapBadForm even when the table is
    // full.
    if (count == table.size()) return kMapTableFull;
    AtfSegment& entry = table[count];
    // Cleared so fields no column sets are zero; on an unknown kind this slot stays partly written
    // but is not counted.
    entry = AtfSegment{};
    CopyAtfText(entry.name, columns[0]);
    entry.value2 = MapColumnValue(columns[1]);
    // The third column (index 2) is not read; the fifth goes to imageOffset and the fourth to
    // value4.
    entry.imageOffset = MapColumnValue(columns[4]);
    entry.value4 = MapColumnValue(columns[3]);
    if (!KindOf(columns[5], entry.kind)) return kMapBadForm;
    ++count;
  }
  // Set only once the SYMBOL line is reached, so every earlier failure leaves count as the caller
  // had it.
  header.count = static_cast<std::uint16_t>(count);

  while (NextLine(map, buffer, line)) {
    const auto columns = Columns(line, 2);
    // Unknown symbols are skipped, but still need two columns of at most 31 characters.
    if (columns.size() < 2 || AnyTooLong(columns)) return kMapBadForm;
    const std::uint32_t value = MapColumnValue(columns[1]);
    if (columns[0] == "_ATF_TOP") {
      header.programTop = value;
    } else if (columns[0] == "_ATF_BTM") {
      header.programBottom = value;
    } else if (columns[0] == "_ATF_Command") {
      header.commandHandler = value;
    } else if (columns[0] == "_ATF_Main") {
      header.mainFunction = value;
    }
  }
  if (header.programTop == 0 || header.programBottom == 0) return kMapBadForm;
  return kMapOk;
}

int ReadLinkMap(const std::filesystem::path& mapPath, AtfHeader& header, std::span<AtfSegment> table) {
  // Only a regular file: opening a FIFO would wait for a writer forever.
  std::error_code ec;
  // The error_code overload turns a missing path or a status error into false rather than an
  // exception.
  if (!std::filesystem::is_regular_file(mapPath, ec)) return kMapUnopenable;
  // Binary mode keeps '\r' at line ends; Trim removes it with the other white space.
  std::ifstream map(mapPath, std::ios::binary);
  if (!map) return kMapUnopenable;
  return ReadLinkMap(map, header, table);
}

}  // namespace appforge
