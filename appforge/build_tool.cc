// appforge-build: builds an ATF file without a window, for Makefiles and CI,
// and shows what an ATF file holds.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "appforge/atf_builder.h"
#include "appforge/atf_crypt.h"
#include "appforge/atf_format.h"
#include "appforge/number_text.h"

namespace {

using namespace appforge;

// Exit 1 is for an unreadable ATF or key file and 2 for usage; build results get 0 and 3 to 9 from
// BuildOutcome.
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 1;

struct Outcome {
  int exitStatus;
  const char* text;
};

// Each build result as the exit status and message the tool gives.
Outcome BuildOutcome(std::int32_t result) {
  switch (result) {
    case kBuildOk: return {0, "ATF file written"};
    case kBuildFileError: return {3, "a file could not be opened or created (program, map, temporary image or output file)"};
    case kBuildMapError: return {4, "the map file's format is wrong (or the program file is empty)"};
    case kBuildProgramError: return {5, "a record of the program file has a wrong checksum"};
    case kBuildMemoryError:
      return {6, "no memory for the image, no room for the VERIFY segment (the map has 20 segments), "
                 "or the image base lies beyond the program's data"};
    case kBuildNoKey: return {7, "type 2 needs a key: --key-file with at least one byte"};
    case kBuildEncryptError: return {8, "encrypting the image failed (is BRINDLEMAR_ATF_KEY 32 hexadecimal digits?)"};
    // Any result without its own case, whatever its value, exits 9 with this text.
    default: return {9, "the map has more than 20 segment lines, or a program record lies at or beyond 16 MiB"};
  }
}

// A whole hexadecimal number of at most 32 bits, with or without "0x".
bool ParseHex(const std::string& text, std::uint32_t& value) {
  // Checked strictly rather than with ReadHexNumber: "0x" alone, more than eight digits or any
  // other character is rejected, e.g. "1234567G" fails; with at most eight digits ReadHexDigits
  // cannot saturate.
  std::string_view digits = text;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  value = ReadHexDigits(digits);
  return true;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  // "0x%08X" needs 11 bytes with the terminator, inside the 16.
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

const char* TypeName(std::uint16_t type) {
  switch (type) {
    case kAtfPlain: return "plain";
    case kAtfBuiltInKey: return "encrypted, built-in key";
    case kAtfCallerKey: return "encrypted, caller's key";
  }
  return "unknown";
}

const char* KindName(std::uint16_t kind) {
  switch (kind) {
    case kAtfCode: return "code";
    case kAtfIdataR: return "idata(r)";
    case kAtfIdataRw: return "idata(rw)";
    case kAtfData: return "data";
  }
  return "unknown";
}

// "ok" or "wrong" for the stored checksum; for type 1 after deciphering with
// the built-in key; "encrypted" for type 2, whose key the tool has not got.
std::string ChecksumState(const AtfFileView& file) {
  // The bytes are copied so deciphering works on the copy and file.data stays as loaded.
  std::vector<std::uint8_t> data(file.data.begin(), file.data.end());
  // Order: type 2 stops before any deciphering, type 1 is deciphered with an empty key, and types
  // above 2 are sorted out only after that.
  if (file.header.type == kAtfCallerKey) return "encrypted";
  if (file.header.type == kAtfBuiltInKey && !EncryptAtfImage(data, {})) return "unknown";
  if (file.header.type > kAtfCallerKey) return "unknown";
  // The stored checksum is the two bytes right after the image, low byte first; it is compared
  // with AtfChecksum over the first imageSize bytes.
  const std::uint16_t stored = static_cast<std::uint16_t>(data[file.header.imageSize] | data[file.header.imageSize + 1] << 8);
  return AtfChecksum(std::span(data).first(file.header.imageSize)) == stored ? "ok" : "wrong";
}

int Show(const std::string& path, bool json) {
  const auto loaded = LoadAtfFile(path);
  // Exit 1 covers both a file LoadAtfFile cannot read and one whose contents fail its checks; the
  // second message adds AtfFileErrorText.
  if (!loaded) {
    std::cerr << "appforge-build: cannot read " << path << "\n";
    return kExitUnreadable;
  }
  if (!loaded->read.file) {
    std::cerr << "appforge-build: " << path << " is not a well-formed ATF file: " << AtfFileErrorText(loaded->read.error)
              << "\n";
    return kExitUnreadable;
  }
  const AtfFileView& file = *loaded->read.file;
  const AtfHeader& h = file.header;
  const std::string checksum = ChecksumState(file);
  if (json) {
    // ordered_json keeps the keys in the order written here; numbers come out in decimal, unlike
    // the hexadecimal of the text form.
    nlohmann::ordered_json out = {
        {"formatVersion", h.formatVersion},     {"headerSize", h.headerSize},
        {"requiredFirmwareVersion", h.requiredFirmwareVersion},
        {"description", std::string(AtfText(h.description))}, {"author", std::string(AtfText(h.author))},
        {"programVersion", h.programVersion},   {"programTop", h.programTop},
        {"programBottom", h.programBottom},     {"commandHandler", h.commandHandler},
        {"mainFunction", h.mainFunction},       {"imageSize", h.imageSize},
        {"dataSize", h.dataSize},               {"type", h.type},
        {"checksum", checksum},                 {"segments", nlohmann::ordered_json::array()},
    };
    for (std::size_t i = 0; i < h.count; ++i) {
      const AtfSegment s = file.Segment(i);
      out["segments"].push_back({{"name", std::string(AtfText(s.name))}, {"value2", s.value2}, {"value4", s.value4},
                                 {"imageOffset", s.imageOffset}, {"kind", s.kind}});
    }
    // Texts are the builder's 8-bit bytes; anything that is not UTF-8 shows as U+FFFD.
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return 0;
  }
  std::cout << "format version            " << Hex(h.formatVersion) << "\n"
            << "required firmware version " << Hex(h.requiredFirmwareVersion) << "\n"
            << "description               " << AtfText(h.description) << "\n"
            << "author                    " << AtfText(h.author) << "\n"
            << "program version           " << Hex(h.programVersion) << "\n"
            << "program top               " << Hex(h.programTop) << "\n"
            << "program bottom            " << Hex(h.programBottom) << "\n"
            << "command handler           " << Hex(h.commandHandler) << "\n"
            << "main function             " << Hex(h.mainFunction) << "\n"
            << "image size                " << Hex(h.imageSize) << " (" << h.imageSize << " bytes)\n"
            << "type                      " << h.type << " (" << TypeName(h.type) << ")\n"
            << "checksum                  " << checksum << "\n"
            << "segments                  " << h.count << "\n";
  // The column titles are printed only when there is at least one segment.
  if (h.count > 0) std::cout << "  name                             value2      value4      offset      kind\n";
  for (std::size_t i = 0; i < h.count; ++i) {
    const AtfSegment s = file.Segment(i);
    char line[160];
    // %-32.32s pads or cuts the name to exactly 32 columns so the hexadecimal columns line up.
    std::snprintf(line, sizeof line, "  %-32.32s %s  %s  %s  %u (%s)\n", std::string(AtfText(s.name)).c_str(),
                  Hex(s.value2).c_str(), Hex(s.value4).c_str(), Hex(s.imageOffset).c_str(), s.kind, KindName(s.kind));
    std::cout << line;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Builds an ATF file (the downloadable application format of the Q4170 boards) from an S-format\n"
      "program and the YCH8 compiler's link map, as appforge's Create page does, or shows what an ATF file holds.\n\n"
      "  appforge-build PROGRAM.mot --map PROGRAM.map -o OUT.atf [options]\n"
      "  appforge-build --show FILE.atf [--json]\n",
      "appforge-build"};
  app.footer(
      "Versions are hexadecimal (with or without 0x), at most 32 bits. Texts are cut to 32 bytes.\n"
      "The output file appears only when the build succeeds; an existing one is replaced only then.\n"
      "Type 1 uses the built-in key (or BRINDLEMAR_ATF_KEY, 32 hexadecimal digits); type 2 the bytes of --key-file.\n\n"
      "Exit status: 0 written (or shown); 1 --show could not read the file or it is not an ATF file;\n"
      "2 wrong usage; 3 a file could not be opened or created; 4 map format error or empty program file;\n"
      "5 program record checksum error; 6 no memory, no room for the VERIFY segment, or image base beyond\n"
      "the program's data; 7 type 2 without a key; 8 encryption failed; 9 more than 20 segments or a\n"
      "record at or beyond 16 MiB.\n");
  std::string program, map, output, description, author, keyFile, show;
  // Defaults are texts so they pass through ParseHex like typed values; the firmware default reads
  // as 0x30000.
  std::string programVersionText = "0", firmwareVersionText = "00030000";
  unsigned type = 0;
  bool json = false;
  app.add_option("program", program, "S-format program file (.mot, .s)");
  app.add_option("--map", map, "link map of the YCH8 compiler");
  app.add_option("-o,--output", output, "ATF file to write");
  app.add_option("--description", description, "program description (keep it to 31 bytes)");
  app.add_option("--author", author, "author (keep it to 31 bytes)");
  app.add_option("--program-version", programVersionText, "program version, hexadecimal")->capture_default_str();
  app.add_option("--firmware-version", firmwareVersionText, "board firmware version the program requires, hexadecimal")
      ->capture_default_str();
  // Range makes values above 2 a parse error, so type reaches the builder only as 0, 1 or 2.
  app.add_option("--type", type, "0 plain, 1 encrypted with the built-in key, 2 encrypted with --key-file")
      ->check(CLI::Range(0u, 2u))
      ->capture_default_str();
  // ExistingFile is checked during parsing, so a missing key file is a usage error, exit 2.
  app.add_option("--key-file", keyFile, "file whose bytes are the key of type 2")->check(CLI::ExistingFile);
  app.add_option("--show", show, "print the header and segment table of an ATF file");
  app.add_flag("--json", json, "with --show: print JSON");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse error and returns CLI11's status; --help gives 0 and
    // keeps it, every other parse error becomes exit 2.
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }

  auto usage = [](const std::string& text) {
    std::cerr << "appforge-build: " << text << " (see --help)\n";
    return kExitUsage;
  };
  if (!show.empty()) {
    // Only program, map and output are rejected with --show; description, author, versions and
    // type are accepted and ignored.
    if (!program.empty() || !map.empty() || !output.empty()) return usage("--show takes no build arguments");
    return Show(show, json);
  }
  if (json) return usage("--json goes with --show");
  if (program.empty() || map.empty() || output.empty()) return usage("a program file, --map and -o are needed");
  std::uint32_t programVersion = 0, firmwareVersion = 0;
  // Example: "0x0001000A" gives 0x1000A; "" or "100000000" is a usage error.
  if (!ParseHex(programVersionText, programVersion)) return usage("--program-version is not a 32-bit hexadecimal number");
  if (!ParseHex(firmwareVersionText, firmwareVersion)) return usage("--firmware-version is not a 32-bit hexadecimal number");
  // Type 2 without --key-file passes here; the builder then returns kBuildNoKey, exit 7.
  if (!keyFile.empty() && type != kAtfCallerKey) return usage("--key-file goes with --type 2");
  std::vector<std::uint8_t> key;
  if (!keyFile.empty()) {
    std::ifstream in(keyFile, std::ios::binary);
    // The whole file becomes the key; only a hard read error (badbit) stops the tool, so an empty
    // file gives an empty key and is left to the builder.
    key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::cerr << "appforge-build: cannot read " << keyFile << "\n";
      return kExitUnreadable;
    }
  }

  const std::int32_t result = BuildAtfFile({
      .programPath = program,
      .mapPath = map,
      .outputPath = output,
      .description = description,
      .author = author,
      .programVersion = programVersion,
      .requiredFirmwareVersion = firmwareVersion,
      .type = static_cast<std::uint16_t>(type),
      .key = key,
  });
  const Outcome outcome = BuildOutcome(result);
  // A successful build prints nothing; a failure prints the message and the raw result on stderr.
  if (result != kBuildOk) {
    std::cerr << "appforge-build: " << outcome.text << " (result " << result << ")\n";
  }
  return outcome.exitStatus;
}
