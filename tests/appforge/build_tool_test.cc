// appforge-build as a Makefile runs it: exit statuses, messages and --show.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using q4170test::WriteFile;

// status is the exit code, or -1 when popen failed or the child did not exit normally; output
// holds both streams merged.
struct ToolRun {
  int status;
  std::string output;  // stdout and stderr
};

// Arguments are single-quoted; the test's paths have no quote in them.
ToolRun RunTool(const std::string& arguments) {
  // The shell parses the arguments, so callers quote each path themselves through P; 2>&1 sends
  // the tool's error messages into output too.
  const std::string command = std::string("'") + APPFORGE_BUILD_TOOL + "' " + arguments + " 2>&1";
  // Stays at -1 with empty output if popen cannot start the shell.
  ToolRun run{-1, {}};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // A run ended by a signal gives -1, which no exit code in 0..255 can match.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Each test starts from an emptied "tool" folder, so an out.atf or x.atf from an earlier run
// cannot change a result.
class BuildTool : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = q4170test::SandboxFolder() / "tool";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // One CODE(R) segment P whose fourth column H1100 becomes value4, plus the top, bottom and
    // main symbols; main's 0x1002 is the mainFunction expected below.
    WriteFile(folder_ / "prog.map",
              "SEGMENT\nP H1000 x H1100 H00001000 CODE(R)\nSYMBOL\n_ATF_TOP H1000\n_ATF_BTM H1003\n_ATF_Main H1002\n");
    // One record holding three bytes at 0x1000, which --show reports as imageSize 3.
    WriteFile(folder_ / "prog.mot", q4170test::SRecord('1', 0x1000, {0xFF, 0xFF, 0x02}) + "\n");
  }
  std::string P(const char* name) const { return "'" + (folder_ / name).string() + "'"; }

  fs::path folder_;
};

// Both version options are read as hexadecimal, with or without 0x: 00020000 shows as 0x00020000.
TEST_F(BuildTool, BuildsAndShowsAFile) {
  const ToolRun build = RunTool(P("prog.mot") + " --map " + P("prog.map") + " -o " + P("out.atf") +
                            " --description Demo --author Me --program-version 0x0001000A --firmware-version 00020000");
  ASSERT_EQ(build.status, 0) << build.output;
  const ToolRun show = RunTool("--show " + P("out.atf") + " --json");
  ASSERT_EQ(show.status, 0) << show.output;
  const auto json = nlohmann::json::parse(show.output);
  EXPECT_EQ(json["description"], "Demo");
  EXPECT_EQ(json["author"], "Me");
  EXPECT_EQ(json["programVersion"], 0x0001000A);
  EXPECT_EQ(json["requiredFirmwareVersion"], 0x00020000);
  EXPECT_EQ(json["mainFunction"], 0x1002);
  EXPECT_EQ(json["imageSize"], 3);
  EXPECT_EQ(json["checksum"], "ok");
  ASSERT_EQ(json["segments"].size(), 1u);
  EXPECT_EQ(json["segments"][0]["name"], "P");
  EXPECT_EQ(json["segments"][0]["value4"], 0x1100);

  const ToolRun text = RunTool("--show " + P("out.atf"));
  EXPECT_EQ(text.status, 0);
  // The text form pads each label to a fixed width, so this search relies on that exact spacing.
  EXPECT_NE(text.output.find("checksum                  ok"), std::string::npos) << text.output;
}

// Type 2 with a key file shows the checksum as "encrypted"; type 1 needs no key and shows "ok".
TEST_F(BuildTool, EncryptsWithAKeyFile) {
  WriteFile(folder_ / "key.bin", "secret");
  ASSERT_EQ(RunTool(P("prog.mot") + " --map " + P("prog.map") + " -o " + P("out.atf") + " --type 2 --key-file " +
                    P("key.bin")).status, 0);
  const ToolRun show = RunTool("--show " + P("out.atf") + " --json");
  EXPECT_EQ(nlohmann::json::parse(show.output)["checksum"], "encrypted");
  ASSERT_EQ(RunTool(P("prog.mot") + " --map " + P("prog.map") + " -o " + P("one.atf") + " --type 1").status, 0);
  EXPECT_EQ(nlohmann::json::parse(RunTool("--show " + P("one.atf") + " --json").output)["checksum"], "ok");
}

TEST_F(BuildTool, ReportsEachFailureWithItsOwnStatus) {
  // The lower-case kind code(r) is rejected by the map reader, which gives exit status 4.
  WriteFile(folder_ / "bad.map", "SEGMENT\nP H1 x H2 H3 code(r)\nSYMBOL\n");
  WriteFile(folder_ / "empty.key", "");
  WriteFile(folder_ / "not.atf", "not an ATF file at all");
  struct Case {
    std::string arguments;
    int status;
    const char* says;
  } cases[] = {
      {P("prog.mot") + " --map " + P("none.map") + " -o " + P("x.atf"), 3, "could not be opened"},
      {P("prog.mot") + " --map " + P("bad.map") + " -o " + P("x.atf"), 4, "map file's format"},
      {P("prog.mot") + " --map " + P("prog.map") + " -o " + P("x.atf") + " --type 2 --key-file " + P("empty.key"), 7,
       "needs a key"},
      {P("prog.mot") + " --map " + P("prog.map") + " -o " + P("x.atf") + " --program-version 12G", 2,
       "--program-version"},
      {P("prog.mot") + " --map " + P("prog.map") + " -o " + P("x.atf") + " --type 3", 2, "--type"},
      {P("prog.mot") + " --map " + P("prog.map"), 2, "-o"},
      {"--show " + P("not.atf"), 1, "not a well-formed ATF file"},
      {"--show " + P("none.atf"), 1, "cannot read"},
  };
  // Each case checks its exit status and a fragment of its message, and prints both on failure.
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  // Every case above names x.atf as output and fails, so a failed build must leave no output file.
  EXPECT_FALSE(fs::exists(folder_ / "x.atf"));
}

}  // namespace
