// kdrx: RX boards from the command line (list, info, flash, data flash,
// memory, events), on top of libkdrx.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "board.h"
#include "commands.h"
#include "failure.h"
#include "kdrx/kdrx.h"
#include "text.h"

using namespace kdrxtool;

namespace {

constexpr const char* kProgram = "kdrx";

// The library reads its settings once, when it is loaded, which happened
// before main: with --ini the tool runs itself again with KDRX_INI set.
void ApplySettingsFile(int argc, char** argv) {
  // Scans argv by hand because the settings must be in place before the library loads, long before
  // CLI parsing. Both --ini FILE and --ini=FILE count, the last one given wins, and nothing after
  // -- is looked at.
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg == "--ini" && i + 1 < argc) file = argv[i + 1];
    if (arg.rfind("--ini=", 0) == 0) file = arg.substr(6);
  }
  if (file.empty()) return;
  const char* current = std::getenv("KDRX_INI");
  // In the re-executed run KDRX_INI already names the file, so it returns here rather than
  // executing itself again.
  if (current && file == current) return;
  // Checked before execv so an unreadable file is reported with its own errno in this run.
  if (access(file.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "%s: cannot read the settings file %s: %s\n", kProgram, file.c_str(), std::strerror(errno));
    std::exit(1);
  }
  setenv("KDRX_INI", file.c_str(), 1);
  // execv returns only when it fails; on success this process is replaced by a fresh one with the
  // same arguments and the new environment.
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "%s: cannot apply the settings file %s: %s\n", kProgram, file.c_str(), std::strerror(errno));
  std::exit(1);
}

// The user log of the library (UTF-16) on stderr, with -v.
void FlushUserLog() {
  std::uint32_t size = 0;
  // The first call, with no buffer, only reports the size in UTF-16 units; a size of 0 or 1 is
  // taken as no text.
  KD_RX_GetLogW(nullptr, &size);
  if (size <= 1) return;
  std::u16string text(size, u'\0');
  KD_RX_GetLogW(text.data(), &size);
  // The log is cleared after each read, since this runs both on a Failure and again before exit.
  KD_RX_ClearLog();
  // size counts a terminating zero, which is dropped before conversion; carriage returns are then
  // removed so CRLF lines end in LF.
  text.resize(std::min<std::size_t>(text.size(), size > 0 ? size - 1 : 0));
  std::string utf8 = Utf16ToUtf8(text);
  std::string out;
  for (char c : utf8)
    if (c != '\r') out += c;
  std::fputs(out.c_str(), stderr);
}

// Only the first line is the password. '-' reads it from standard input, and a trailing CR from a
// CRLF file is dropped.
std::string ReadPasswordFile(const std::string& path) {
  std::string line;
  if (path == "-") {
    std::getline(std::cin, line);
  } else {
    std::ifstream in(path);
    if (!in) throw Failure("cannot read the password file " + path + ": " + std::strerror(errno));
    std::getline(in, line);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A password on the command line is visible to other users in the process
// list; hide it there as soon as it has been read.
void HideArgument(int argc, char** argv, const char* option) {
  // Overwrites each value in place with 'x', keeping its length, in both the --password VALUE and
  // --password=VALUE forms.
  const std::size_t length = std::strlen(option);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0 && i + 1 < argc) {
      std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
    } else if (std::strncmp(argv[i], option, length) == 0 && argv[i][length] == '=') {
      std::memset(argv[i] + length + 1, 'x', std::strlen(argv[i] + length + 1));
    }
  }
}

EraseMode ParseErase(const std::string& text) {
  // CLI already limits --erase to auto, all and none, so what falls through here is none;
  // ParseProgress below leans on its IsMember check the same way.
  if (text == "auto") return EraseMode::kTouched;
  if (text == "all") return EraseMode::kAll;
  return EraseMode::kNone;
}

ProgressStyle ParseProgress(const std::string& text) {
  if (text == "bar") return ProgressStyle::kBar;
  if (text == "json") return ProgressStyle::kJson;
  if (text == "none") return ProgressStyle::kNone;
  return ProgressStyle::kAuto;
}

// An empty string stands for an option left out, which the commands see as no value.
std::optional<std::uint32_t> OptionalNumber(const std::string& text, const char* what) {
  if (text.empty()) return std::nullopt;
  return ParseNumber(text, what);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs first, since it may replace the whole process before anything else is set up.
  ApplySettingsFile(argc, argv);
  // A reader that goes away (`kdrx ... | head`) must not end the tool in the
  // middle of a flash write; output to it just fails from then on.
  signal(SIGPIPE, SIG_IGN);

  CLI::App app{"kdrx: list, inspect and program Brindlemar RX boards over USB and the LAN.", kProgram};
  app.footer(std::string("\n") + kTargetHelp +
             "\nExamples:\n"
             "  kdrx list --usb\n"
             "  kdrx info lan:192.168.0.10 --json\n"
             "  kdrx flash write lan:192.168.0.10 firmware.mot\n"
             "  kdrx flash write usb:RX000001 image.bin --address 0xFFF80000 --erase all\n"
             "  kdrx events lan:192.168.0.10 --mask 0x1 --json\n"
             "\nCommon options (--password, --password-file, --ini, --timeout, -v) go before or after the command.\n"
             "Exit status: 0 success, 1 the board, the library or a file failed, 2 bad usage.\n"
             "See docs/kdrx-cli.md.");
  app.require_subcommand(1);
  // fallthrough lets a subcommand pass options it does not know up to the app, so the common
  // options also work after the command.
  app.fallthrough();
  app.set_version_flag("--version", std::string(kProgram) + " " + KDRX_TOOL_VERSION);

  // The common options are kept as text and applied only after parsing, inside the try block, so
  // their errors are caught and mapped to an exit status.
  std::string password, passwordFile, ini, timeout;
  bool verbose = false;
  app.add_option("--password", password,
                 "LAN board password (at most 32 bytes); prefer --password-file or KDRX_PASSWORD, which other users "
                 "cannot see in the process list")->type_name("PASSWORD");
  app.add_option("--password-file", passwordFile, "read the password from the first line of FILE ('-': stdin)")->type_name("FILE");
  app.add_option("--ini", ini, "the settings file KD_RX.ini to use (instead of KDRX_INI or the search path)")->type_name("FILE");
  app.add_option("--timeout", timeout, "time-out of each transfer in ms (5000 by default)")->type_name("MS");
  app.add_flag("-v,--verbose", verbose, "show the library's log on stderr");

  // One Session serves every command: the --json flags of list, info, blank, mem and events all
  // bind to the same field, and exactly one command runs per call.
  Session session;
  // Each callback only stores a closure; it runs at the end of the try block, after the log, the
  // password and the time-out have been applied.
  std::function<void()> action;
  std::string progressText = "auto";
  // Every command with --progress binds it to the same string, which its closure turns into
  // session.progress.
  auto addProgress = [&](CLI::App* command) {
    command->add_option("--progress", progressText,
                        "auto: a bar on a terminal, nothing on a pipe; bar; json: one JSON object a line on stdout; none")
        ->type_name("STYLE")
        ->check(CLI::IsMember({"auto", "bar", "json", "none"}));
  };

  // list
  bool lan = false, usb = false;
  auto* list = app.add_subcommand("list", "list the boards on USB and/or the LAN (both by default; the LAN search "
                                          "broadcasts on every local network)");
  list->add_flag("--lan", lan, "boards on the LAN");
  list->add_flag("--usb", usb, "boards on USB");
  list->add_flag("--json", session.json, "print JSON");
  list->callback([&] { action = [&] { ListBoards(session, lan, usb); }; });

  // info
  std::string target;
  auto* info = app.add_subcommand("info", "show a board: interface, firmware version, mode, hardware status, "
                                          "product information");
  info->add_option("TARGET", target, "the board (see Targets)")->required()->type_name("");
  info->add_flag("--json", session.json, "print JSON");
  info->callback([&] { action = [&] { ShowInfo(session, target); }; });

  // flash and dflash share their sub-commands.
  WriteRequest write;
  // flash and dflash and their subcommands share these strings and the WriteRequest; one parse
  // fills only those of the command that runs.
  std::string addressText, sizeText, eraseText = "auto", file;
  bool noVerify = false;
  auto addArea = [&](const char* name, Memory memory, const char* areaText) {
    auto* area = app.add_subcommand(name, std::string("write, read, erase and blank-test ") + areaText);
    area->require_subcommand(1);
    const bool code = memory == Memory::kCodeFlash;

    auto* w = area->add_subcommand("write", std::string("write an S-format file (or a binary image with --address) "
                                                        "into ") + areaText + ", then read it back to verify");
    w->add_option("TARGET", write.target, "the board (see Targets)")->required()->type_name("");
    w->add_option("FILE", write.file, "S-format file (.mot, .s, S1/S2/S3 records) or binary image")->required()->type_name("");
    w->add_option("--address", addressText, "where a binary image starts")->type_name("ADDRESS");
    w->add_option("--erase", eraseText,
                  code ? "auto: erase the blocks the image touches; all: the whole code flash; none"
                       : "auto: erase the blocks the image touches; all: every writable block (DB00-DB05, DB08-DB09); none")
        ->type_name("MODE")
        ->check(CLI::IsMember({"auto", "all", "none"}));
    w->add_flag("--no-verify", noVerify, "do not read the data back");
    addProgress(w);
    // memory is copied into both closures because addArea's parameter is gone once addArea
    // returns; everything else refers to main's locals, which outlive the call to action.
    w->callback([&, memory] {
      action = [&, memory] {
        write.address = OptionalNumber(addressText, "--address");
        write.erase = ParseErase(eraseText);
        write.verify = !noVerify;
        session.progress = ParseProgress(progressText);
        FlashWrite(session, memory, write);
      };
    });

    const std::string wholeArea = code ? "(default: all of code flash, 0xFFF80000, 512 KiB)"
                                       : "(default: all of data flash, 0x00100000, 32 KiB)";
    auto* r = area->add_subcommand("read", std::string("read ") + areaText + " into a binary file");
    r->add_option("TARGET", target, "the board (see Targets)")->required()->type_name("");
    r->add_option("FILE", file, "output file (written whole or not at all)")->required()->type_name("");
    r->add_option("--address", addressText, "first address " + wholeArea)->type_name("ADDRESS");
    r->add_option("--size", sizeText, "bytes to read")->type_name("BYTES");
    addProgress(r);
    r->callback([&, memory] {
      action = [&, memory] {
        session.progress = ParseProgress(progressText);
        // A missing --address or --size stays empty in the Range, which stands for the whole area.
        FlashRead(session, memory, target, file, {OptionalNumber(addressText, "--address"), OptionalNumber(sizeText, "--size")});
      };
    });

    auto* e = area->add_subcommand("erase", code ? "erase the code-flash blocks a range touches (default: all)"
                                                 : "erase the data-flash blocks a range touches (default: every writable block)");
    e->add_option("TARGET", target, "the board (see Targets)")->required()->type_name("");
    e->add_option("--address", addressText, "first address of the range")->type_name("ADDRESS");
    e->add_option("--size", sizeText, "bytes in the range")->type_name("BYTES");
    addProgress(e);
    e->callback([&, memory] {
      action = [&, memory] {
        session.progress = ParseProgress(progressText);
        FlashErase(session, memory, target, {OptionalNumber(addressText, "--address"), OptionalNumber(sizeText, "--size")});
      };
    });

    auto* b = area->add_subcommand("blank", std::string("tell whether ") + areaText + " (or a range) is blank, per unit");
    b->add_option("TARGET", target, "the board (see Targets)")->required()->type_name("");
    b->add_option("--address", addressText, "first address " + wholeArea)->type_name("ADDRESS");
    b->add_option("--size", sizeText, "bytes to test")->type_name("BYTES");
    b->add_flag("--json", session.json, "print JSON");
    addProgress(b);
    b->callback([&, memory] {
      action = [&, memory] {
        session.progress = ParseProgress(progressText);
        FlashBlank(session, memory, target, {OptionalNumber(addressText, "--address"), OptionalNumber(sizeText, "--size")});
      };
    });
  };
  addArea("flash", Memory::kCodeFlash, "code flash");
  addArea("dflash", Memory::kDataFlash, "data flash (of a running board)");

  // mem
  std::string hex, accessText = "0";
  auto* mem = app.add_subcommand("mem", "read and write the board's memory (RAM)");
  mem->require_subcommand(1);
  auto* mr = mem->add_subcommand("read", "read memory: a hex dump, JSON, or a binary file");
  mr->add_option("TARGET", target, "the board (see Targets)")->required()->type_name("");
  // mem requires both numbers, so they go through ParseNumber directly, as does the access word,
  // whose default is 0.
  mr->add_option("--address", addressText, "first address")->required()->type_name("ADDRESS");
  mr->add_option("--size", sizeText, "bytes to read")->required()->type_name("BYTES");
  mr->add_option("FILE", file, "binary output file (default: a hex dump on stdout)")->type_name("");
  mr->add_option("--access", accessText, "access word passed to the board (bit 0 on USB: 16-bit words)")->type_name("WORD");
  mr->add_flag("--json", session.json, "print JSON");
  mr->callback([&] {
    action = [&] {
      MemRead(session, target, ParseNumber(addressText, "--address"), ParseNumber(sizeText, "--size"), file,
              ParseNumber(accessText, "--access"));
    };
  });
  auto* mw = mem->add_subcommand("write", "write memory from a binary file or --hex");
  mw->add_option("TARGET", target, "the board (see Targets)")->required()->type_name("");
  mw->add_option("--address", addressText, "first address")->required()->type_name("ADDRESS");
  mw->add_option("FILE", file, "binary file to write")->type_name("");
  mw->add_option("--hex", hex, "bytes as hexadecimal digits, e.g. 0102A0FF")->type_name("HEX");
  mw->add_option("--access", accessText, "access word passed to the board (bit 0 on USB: 16-bit words)")->type_name("WORD");
  mw->add_flag("--json", session.json, "print JSON");
  mw->callback([&] {
    action = [&] {
      MemWrite(session, target, ParseNumber(addressText, "--address"), file, hex, ParseNumber(accessText, "--access"));
    };
  });

  // events
  EventRequest events;
  std::string maskText = "0x1", messageText = "0x8001", countText;
  auto* ev = app.add_subcommand("events", "print the board's event records as they arrive, until Ctrl-C");
  ev->add_option("TARGET", events.target, "the board (see Targets)")->required()->type_name("");
  ev->add_option("--mask", maskText, "enable mask sent to the board (default 0x1); bits 4..7 are the A/D compare "
                                     "events 0..3, which need --ad")->type_name("MASK");
  ev->add_option("--ad", events.ad, "A/D compare event: CHANNEL:REFERENCE:WIDTH (channel 0..3); sets its mask bit")->type_name("CH:REF:WIDTH");
  ev->add_option("--message", messageText, "message number shown for records that carry none (default 0x8001)")->type_name("NUMBER");
  ev->add_option("--count", countText, "stop after this many events")->type_name("N");
  ev->add_flag("--json", session.json, "one JSON object a line");
  ev->callback([&] {
    action = [&] {
      events.mask = ParseNumber(maskText, "--mask");
      events.message = ParseNumber(messageText, "--message");
      if (events.message == 0) throw UsageError("--message must not be 0");
      // Without --count, count stays empty and the watch runs until Ctrl-C.
      if (!countText.empty()) events.count = ParseNumber(countText, "--count");
      WatchEvents(session, events);
    };
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, the version or the parse error; --help and --version give 0, and
    // every other parse error exits with 2.
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  // Done only after parsing, because CLI has by then copied the password into its string;
  // overwriting it earlier would hand CLI the x's.
  HideArgument(argc, argv, "--password");

  int status = 0;
  try {
    if (verbose) KD_RX_LogEnable();
    // A password file replaces --password, and KDRX_PASSWORD is used only when both leave it
    // empty. A failing KD_RX_SetPasswordA is reported as a password over 32 bytes.
    if (!passwordFile.empty()) password = ReadPasswordFile(passwordFile);
    if (password.empty())
      if (const char* fromEnvironment = std::getenv("KDRX_PASSWORD")) password = fromEnvironment;
    if (!password.empty()) {
      const KD_STATUS set = KD_RX_SetPasswordA(password.c_str());
      // The tool's copy is zeroed as soon as the library has been given it.
      std::fill(password.begin(), password.end(), '\0');
      if (set != KD_OK) throw UsageError("the password is longer than 32 bytes");
    }
    if (!timeout.empty()) session.timeoutMs = ParseNumber(timeout, "--timeout");
    action();
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    status = 2;
  } catch (const Failure& failure) {
    // The library's log is printed first so it comes before the error line; a status adds its name
    // and text after the message, then any hint follows.
    if (verbose) FlushUserLog();
    if (failure.status)
      std::fprintf(stderr, "%s: %s: %s (%s)\n", kProgram, failure.what(), KD_RX_StatusName(*failure.status),
                   KD_RX_StatusText(*failure.status));
    else
      std::fprintf(stderr, "%s: %s\n", kProgram, failure.what());
    if (!failure.hint.empty()) std::fprintf(stderr, "hint: %s\n", failure.hint.c_str());
    status = 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
    status = 1;
  }
  // Runs after a success too, showing the log of a command that worked.
  if (verbose) FlushUserLog();
  // With SIGPIPE ignored, a closed reader shows up as a failed write rather than ending the tool;
  // the flush completes stdout before the status is returned.
  std::fflush(stdout);
  return status;
}
