// The link map of the YCH8 compiler, as far as an ATF file needs it:
//
//   SEGMENT ...                       head (any letter case)
//   <name> <v2> <c3> <v4> <v5> <kind> [more]   one line per segment
//   RLL_...                           ignored (any letter case)
//   SYMBOL ...                        (any letter case)
//   <symbol> <value>                  _ATF_TOP, _ATF_BTM, _ATF_Command, _ATF_Main
//
// Lines are trimmed and empty lines skipped everywhere. The numeric columns
// carry a one-character prefix, then hexadecimal digits up to the first
// other character. Columns are at most 31 characters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <span>
#include <string_view>

#include "appforge/atf_format.h"

namespace appforge {

inline constexpr int kMapOk = 0;
inline constexpr int kMapUnopenable = -1;
inline constexpr int kMapBadForm = -2;
inline constexpr int kMapTableFull = -3;

// The longest column the map may have.
inline constexpr std::size_t kMapColumnMax = 31;

// Reads a map into `header` (count, programTop, programBottom,
// commandHandler, mainFunction; the other fields untouched) and `table`,
// whose size is the capacity. Segment entries hold the fifth column as it
// is in `imageOffset` (the builder makes it relative). Results: kMapOk;
// kMapBadForm for a missing SEGMENT head, the end before the SYMBOL line, a
// segment line with fewer than six columns or an unknown kind (compared
// case-sensitively), a symbol line with fewer than two columns, a column
// longer than 31 characters, _ATF_TOP or _ATF_BTM missing or 0;
// kMapTableFull when a segment line finds the table full. When a symbol
// occurs more than once the last one counts.
int ReadLinkMap(std::istream& map, AtfHeader& header, std::span<AtfSegment> table);
// The same from a file; kMapUnopenable when it cannot be opened.
int ReadLinkMap(const std::filesystem::path& mapPath, AtfHeader& header, std::span<AtfSegment> table);

// A map column's number: the first character skipped, then hexadecimal
// digits up to the first other character (none: 0); beyond 32 bits
// 0xFFFFFFFF.
std::uint32_t MapColumnValue(std::string_view column);

}  // namespace appforge
