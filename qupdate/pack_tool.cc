// qupdate-pack: makes a qupdate that carries a firmware package, and shows
// the package a file carries.
//
//   qupdate-pack --firmware IMAGE --version TEXT [--key HEX] [--program QUPDATE] --output FILE
//   qupdate-pack --show FILE
//
// Packing copies the ELF part of the program file (an earlier package is
// left behind) and appends the DES-enciphered image and the trailer. Pack
// after anything that strips the program: strip rewrites an ELF file from
// its sections and drops the bytes behind them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "firmware_package.h"
#include "package_writer.h"
#include "qwrite/program_file.h"

namespace {

namespace fs = std::filesystem;
using namespace qupdate;

// Exit status for refused input or failed file work; kUsage is for a wrong command line.
constexpr int kRefused = 1;
constexpr int kUsage = 2;
// Records that start below the package limit must not be cut off by the
// converter's bound: no S-record carries more than 255 bytes.
constexpr std::uint32_t kConversionBound = kMaxPackageLength + 256;

// Carries the complete message; main prints it after "qupdate-pack: " and exits with kRefused.
struct Refusal {
  std::string message;
};

std::string Hex(std::uint64_t value) {
  char text[32];
  // Upper-case digits with a "0x" prefix, e.g. 524288 prints as 0x80000.
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string Why() { return std::strerror(errno); }

std::vector<std::uint8_t> ReadWholeFile(const fs::path& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refusal{path.string() + ": cannot open the " + what + ": " + Why()};
  // Reads to end of stream. Reaching the end is normal, so only bad() is treated as a read error.
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw Refusal{path.string() + ": cannot read the " + what};
  return bytes;
}

[[noreturn]] void RefuseTooLong(const fs::path& path) {
  // Ends with qupdate's own message and number for the same case, so a refusal here can be matched
  // with what qupdate would report.
  throw Refusal{path.string() + ": the image is larger than " + Hex(kMaxPackageLength) +
                " bytes, the most a package holds (qupdate: 実行時にエラーが発生しました。 #2)"};
}

// The firmware image's bytes; a file too large for a package is refused
// before it is read.
std::vector<std::uint8_t> ReadImageFile(const fs::path& path) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) throw Refusal{path.string() + ": cannot read the firmware image: " + ec.message()};
  // The size is checked from the directory entry, so an oversized file is refused without being
  // read into memory.
  if (size > kMaxPackageLength) RefuseTooLong(path);
  return ReadWholeFile(path, "firmware image");
}

// A file in $TMPDIR that is removed however the conversion ends.
class TemporaryFile {
 public:
  TemporaryFile() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, and /tmp is used instead.
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/qupdate-pack-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw Refusal{"cannot make a work file in " + pattern + ": " + Why()};
    ::close(fd);
    path_ = pattern;
  }
  ~TemporaryFile() {
    std::error_code ec;
    // Errors go into `ec` and are ignored, so the destructor cannot throw.
    fs::remove(path_, ec);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A raw binary image, or S-format text converted with the flash writer's loader.
std::vector<std::uint8_t> LoadFirmwareImage(const fs::path& path) {
  const std::string extension = path.extension().string();
  // The extension is passed without its leading dot, or empty when the path has none.
  switch (qwrite::ClassifyProgramFile(path, extension.empty() ? extension : extension.substr(1))) {
    case qwrite::ProgramFileKind::Unreadable:
      throw Refusal{path.string() + ": cannot read the firmware image (missing, empty or unreadable)"};
    case qwrite::ProgramFileKind::Binary: return ReadImageFile(path);
    case qwrite::ProgramFileKind::SFormat: break;
  }
  TemporaryFile flat;
  // Gaps between records are filled with 0xFF. The flat file's size is checked again against
  // 0x80000 when ReadImageFile reads it.
  switch (qwrite::ConvertSRecordFile(path, flat.path(), 0xFF, true, kConversionBound, nullptr)) {
    case qwrite::kConvertOk: break;
    case qwrite::kConvertAddressBeyondBound:
      throw Refusal{path.string() + ": a record lies beyond " + Hex(kMaxPackageLength) +
                    ", the largest image a package holds"};
    case qwrite::kConvertChecksumMismatch: throw Refusal{path.string() + ": an S-record's checksum is wrong"};
    default: throw Refusal{path.string() + ": the S-format file could not be converted"};
  }
  // The work file is read completely before `flat` goes out of scope and removes it.
  return ReadImageFile(flat.path());
}

void CheckImage(const fs::path& path, const std::vector<std::uint8_t>& image) {
  // Only the TooLong and TooSmall results are refused; any other result lets the image through.
  const std::optional<ImageLengthProblem> problem = CheckImageLength(image.size());
  if (problem == ImageLengthProblem::TooLong) RefuseTooLong(path);
  if (problem == ImageLengthProblem::TooSmall) {
    throw Refusal{path.string() + ": the image is " + Hex(image.size()) +
                  " bytes; rounded up to 128 it must be larger than " + Hex(kFirmwareInfoOffset) +
                  ", so that the firmware information block lies inside it (qupdate: ファイル情報が正しくありません。 #3)"};
  }
}

fs::path DefaultProgram() {
  std::error_code ec;
  // /proc/self/exe names this tool's own file, so the default qupdate is the one in the same
  // folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw Refusal{"cannot find qupdate beside this tool: give --program"};
  return self.parent_path() / "qupdate";
}

// Writes `parts` to `output` through a temporary file beside it, with the
// permissions of `modeFrom`, so that a failure leaves no partial file.
void WriteAtomically(const fs::path& output, const std::vector<std::span<const std::uint8_t>>& parts,
                     const fs::path& modeFrom) {
  // A bare name gets "./" in front, so "out" gives "./out.XXXXXX" in the current folder. mkstemp
  // replaces the X's in `pattern` in place, and the work file lies in the output's own folder so
  // that rename can move it over the output.
  std::string pattern = (output.has_parent_path() ? output : fs::path(".") / output).string() + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw Refusal{output.string() + ": cannot create the output: " + Why()};
  bool written = true;
  for (std::span<const std::uint8_t> part : parts) {
    std::size_t done = 0;
    // Once a write fails, `written` stays false and the loop does nothing for every remaining
    // part.
    while (written && done < part.size()) {
      const ssize_t n = ::write(fd, part.data() + done, part.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) written = false;
      else done += static_cast<std::size_t>(n);
    }
  }
  struct stat mode {};
  // Copies the program's permission bits, setuid, setgid and sticky included, so the output stays
  // executable like the program it copies.
  if (written && ::stat(modeFrom.c_str(), &mode) == 0) ::fchmod(fd, mode.st_mode & 07777);
  // The reason is captured before close, which may change errno.
  const std::string reason = written ? std::string() : Why();
  if (::close(fd) != 0 && written) written = false;
  // rename puts the finished file in place in one step. On any failure the work file is removed,
  // and the write error, or else the close or rename error, is reported.
  if (!written || ::rename(pattern.c_str(), output.c_str()) != 0) {
    const std::string because = reason.empty() ? Why() : reason;
    ::unlink(pattern.c_str());
    throw Refusal{output.string() + ": cannot write the output: " + because};
  }
}

int Pack(const fs::path& firmwarePath, const std::string& versionText, const std::optional<std::string>& keyHex,
         const std::optional<fs::path>& programPath, const fs::path& output) {
  // A text of exactly 8 bytes is allowed; the trailer needs no NUL after it.
  if (versionText.size() > kVersionTextSize) {
    throw Refusal{"the version text \"" + versionText + "\" is " + std::to_string(versionText.size()) +
                  " bytes; the trailer holds at most 8"};
  }
  // TrailerVersionBytes stops at the first NUL, so an embedded NUL would cut the text short when
  // it is read back.
  if (versionText.find('\0') != std::string::npos) throw Refusal{"the version text holds a NUL byte"};
  std::optional<DesKey> key;
  if (keyHex) {
    key = ParseKeyHex(*keyHex);
    if (!key) throw Refusal{"--key takes 16 hexadecimal digits, not \"" + *keyHex + "\""};
    // A weak or semi-weak key given by hand is refused, although qupdate itself would load a
    // package under it.
    if (IsWeakOrSemiWeakKey(*key)) throw Refusal{"--key " + *keyHex + " is a weak or semi-weak DES key"};
  } else {
    // Without --key a random key is made; a failure is reported with errno's reason.
    key = GenerateKey();
    if (!key) throw Refusal{"cannot get random bytes for the key: " + Why()};
  }

  const std::vector<std::uint8_t> image = LoadFirmwareImage(firmwarePath);
  // The image is checked before the program file is located or read, so a bad image is refused
  // first.
  CheckImage(firmwarePath, image);
  const fs::path program = programPath ? *programPath : DefaultProgram();
  const std::vector<std::uint8_t> programFile = ReadWholeFile(program, "program");
  // Only these first elfSize bytes of the program file are copied into the output.
  const std::optional<std::uint64_t> elfSize = ElfImageSize(programFile);
  if (!elfSize) throw Refusal{program.string() + ": not an ELF program file"};

  const std::vector<std::uint8_t> package = BuildPackage(image, versionText, *key);
  // The output holds the program's ELF part followed by the package, and it takes its permissions
  // from the source program.
  WriteAtomically(output, {std::span(programFile).first(*elfSize), package}, program);

  std::vector<std::uint8_t> asLoaded = image;  // as qupdate will see it
  // Reproduces the length qupdate will hold: the plain image padded with 0xFF to the rounded
  // length, so 0x8010 bytes become 0x8080. The information block is therefore looked up at the
  // same length.
  asLoaded.resize(ImageLengthFor(static_cast<std::uint32_t>(image.size())), 0xFF);
  const auto infoVersion = InfoBlockVersion(asLoaded);
  std::printf("%s: %s with a package of %s bytes (%s of firmware), version text \"%s\"\n", output.c_str(),
              program.filename().c_str(), Hex(package.size()).c_str(), Hex(image.size()).c_str(), versionText.c_str());
  if (infoVersion) {
    std::printf("qupdate shows the information block's version %s\n", FormatVersion(*infoVersion).c_str());
  } else {
    std::printf("the image has no firmware information block at 0x8000 (marker not 0): qupdate shows the version "
                "text and writes no hardware code into it\n");
  }
  return 0;
}

int Show(const fs::path& file) {
  const PackageReadResult loaded = ReadFirmwarePackage(file);
  if (!loaded.firmware) {
    const char* reason = "";
    // PackageReadResult sets `failure` whenever `firmware` is empty, so this dereference always
    // finds a value.
    switch (*loaded.failure) {
      case PackageFailure::FileUnopenable: reason = "cannot be opened (qupdate: 実行時にエラーが発生しました。 #1)"; break;
      case PackageFailure::PackageTooLong:
        reason = "carries no package: its trailer gives a length above 0x80000 (qupdate: 実行時にエラーが発生しました。 #2)";
        break;
      case PackageFailure::FileTooShort:
        reason = "carries no package: it is shorter than its trailer says (qupdate: 実行時にエラーが発生しました。 #3)";
        break;
      case PackageFailure::ImageTooSmall:
        reason = "carries no usable package: the image is not larger than 0x8000 (qupdate: ファイル情報が正しくありません。 #3)";
        break;
      case PackageFailure::OutOfMemory: reason = "could not be read: out of memory"; break;
    }
    std::fprintf(stderr, "qupdate-pack: %s %s\n", file.c_str(), reason);
    return kRefused;
  }
  const LoadedFirmware& firmware = *loaded.firmware;
  const auto infoVersion = InfoBlockVersion(firmware.image);
  std::printf("version text        %s\n", TrailerVersionBytes(firmware.trailer).c_str());
  // The length is shown both in hex and in decimal.
  std::printf("package length      %s (%u bytes)\n", Hex(firmware.trailer.packageLength).c_str(),
              firmware.trailer.packageLength);
  std::printf("image length        %s\n", Hex(firmware.image.size()).c_str());
  // FormatVersion's temporary string lives until the end of the full expression, so its c_str
  // stays valid during printf.
  std::printf("info block version  %s\n", infoVersion ? FormatVersion(*infoVersion).c_str() : "none (marker not 0)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Makes a qupdate that carries a firmware package, or shows the package of a file.\n"
      "  qupdate-pack --firmware IMAGE --version TEXT [--key HEX] [--program QUPDATE] --output FILE\n"
      "  qupdate-pack --show FILE",
      "qupdate-pack"};
  app.footer(
      "IMAGE is a raw binary laid out as the board's flash from address 0, or an S-format file. It must be\n"
      "larger than 0x8000 bytes (rounded up to 128) and at most 0x80000. Without --key a random key is made.\n"
      "Without --program the qupdate beside this tool is taken. Pack after stripping: strip drops the package.");
  std::string firmware, version, output, show;
  std::optional<std::string> key, program;
  app.add_option("--firmware", firmware, "firmware image: raw binary or S-format");
  app.add_option("--version", version, "version text for the trailer, at most 8 bytes");
  app.add_option("--key", key, "DES key, 16 hexadecimal digits (default: random)");
  app.add_option("--program", program, "the qupdate program file to copy (default: the one beside this tool)");
  app.add_option("--output", output, "the packaged program to write");
  app.add_option("--show", show, "print the package a file carries and write nothing");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse error. --help gives 0, which is passed through; every
    // other parse error becomes kUsage.
    const int code = app.exit(e);
    return code == 0 ? 0 : kUsage;
  }
  try {
    if (!show.empty()) {
      // --show must stand alone. `key` and `program` are optionals, so giving either of them
      // counts, even with an empty value.
      if (!firmware.empty() || !version.empty() || !output.empty() || key || program) {
        std::fprintf(stderr, "qupdate-pack: --show takes no other option\n");
        return kUsage;
      }
      return Show(show);
    }
    // --version is checked by count rather than by emptiness, because an empty version text is
    // allowed.
    if (firmware.empty() || output.empty() || app.count("--version") == 0) {
      std::fprintf(stderr, "qupdate-pack: --firmware, --version and --output are needed (see --help)\n");
      return kUsage;
    }
    // The program path is passed only when given; otherwise Pack falls back to DefaultProgram.
    return Pack(firmware, version, key, program ? std::optional<fs::path>(*program) : std::nullopt, output);
  } catch (const Refusal& refusal) {
    std::fprintf(stderr, "qupdate-pack: %s\n", refusal.message.c_str());
    return kRefused;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qupdate-pack: %s\n", e.what());
    return kRefused;
  }
}
