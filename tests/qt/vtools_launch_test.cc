// Starting the tools: the file found in the launcher's folder, the argument
// vector, the current folder, the session, the descriptors and the reaping,
// first through the start functions, then through the launcher run as a
// program of its own from a temporary folder next to stand-in tools that
// record how they were started.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <map>
#include <set>

#include "qt_test_support.h"
#include "sandbox.h"
#include "tool_start.h"
#include "vtools_window.h"

namespace qttest {
namespace {

namespace fs = std::filesystem;
namespace control = vtools::control;
using q4170test::ReadFile;
using q4170test::WriteFile;

// How a stand-in tool was started: its file, current folder, arguments.
struct Record {
  std::string file;
  std::string folder;
  std::vector<std::string> arguments;
  bool operator==(const Record&) const = default;
};

void PrintTo(const Record& r, std::ostream* out) {
  *out << r.file << " in " << r.folder << " with";
  for (const std::string& a : r.arguments) *out << " [" << a << "]";
}

class ToolFolder : public testing::Test {
 protected:
  void SetUp() override {
    root_ = q4170test::SandboxFolder() / "vtools" /
            testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(root_);
    bin_ = root_ / "bin";
    work_ = root_ / "work";
    records_ = root_ / "records";
    for (const fs::path& folder : {bin_, work_, records_}) fs::create_directories(folder);
  }
  void TearDown() override {
    for (pid_t pid : toKill_) ::kill(pid, SIGKILL);
  }

  // A stand-in tool `name` in the launcher's folder; it writes a record
  // named after itself and its process id, after `before` has run.
  void MakeTool(const std::string& name, const std::string& before = "") {
    const fs::path path = bin_ / name;
    WriteFile(path, "#!/bin/sh\n" + before +
                        "\n{ printf '%s\\n' \"$0\"; pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                        records_.string() + "/$(basename \"$0\").$$.tmp\" && mv \"" + records_.string() +
                        "/$(basename \"$0\").$$.tmp\" \"" + records_.string() + "/$(basename \"$0\").$$\"\n");
    ::chmod(path.c_str(), 0755);
  }
  void MakeAllTools() {
    MakeTool("Q4170Number.exe");
    MakeTool("qwrite");  // the project's own, named without ".exe"
    MakeTool("Q4170IniWriter.exe");
    MakeTool("Calibwiz.exe");
    MakeTool("Hsrefresh");
  }
  // The finished records, by tool file name, in no particular order.
  std::multimap<std::string, Record> Records() const {
    std::multimap<std::string, Record> records;
    for (const auto& entry : fs::directory_iterator(records_)) {
      if (entry.path().extension() == ".tmp") continue;
      std::istringstream lines(ReadFile(entry.path()));
      Record record;
      std::getline(lines, record.file);
      std::getline(lines, record.folder);
      for (std::string line; std::getline(lines, line);) record.arguments.push_back(line);
      records.emplace(fs::path(record.file).filename().string(), record);
    }
    return records;
  }
  // Waits for `count` records (the tools run on their own).
  std::multimap<std::string, Record> AwaitRecords(std::size_t count) const {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Records().size() >= count; }, 10000)) << Records().size();
    return Records();
  }
  Record Expected(const std::string& file, std::vector<std::string> arguments) const {
    return {(bin_ / file).string(), work_.string(), std::move(arguments)};
  }

  fs::path root_, bin_, work_, records_;
  std::vector<pid_t> toKill_;
};

// The process is gone, not a zombie waiting to be reaped.
bool Reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// ---------------------------------------------------------------------------
// The start functions

class ToolStartTest : public ToolFolder {
 protected:
  // Starts from the work folder, as a launcher started there would.
  vtools::StartedTool Start(const std::string& commandLine) {
    const fs::path previous = fs::current_path();
    fs::current_path(work_);
    const vtools::StartedTool tool = vtools::StartTool(bin_, commandLine);
    fs::current_path(previous);
    return tool;
  }
};

TEST_F(ToolStartTest, FindsTheNameAsWrittenThenWithoutExeInAnyCase) {
  MakeTool("Exact.exe");
  MakeTool("Exact");
  MakeTool("qwrite");
  MakeTool("Hsrefresh");
  MakeTool("lower.exe");
  const std::pair<std::string, std::string> cases[] = {
      {"Exact.exe", "Exact.exe"},  // the name as written comes first
      {"qwrite.exe", "qwrite"},
      {"qwrite.EXE", "qwrite"},
      {"Hsrefresh.EXE", "Hsrefresh"},
      {"Hsrefresh.eXe", "Hsrefresh"},
      {"qwrite", "qwrite"},
      {"Qwrite.exe", ""},  // file names are case-sensitive
      {"lower.EXE", ""},   // "lower.exe" is not the name as written
      {"Calibwiz.exe", ""},
      {".exe", ""},
      {"", ""},
  };
  for (const auto& [name, found] : cases) {
    const auto file = vtools::FindToolFile(bin_, name);
    EXPECT_EQ(file ? file->filename().string() : "", found) << name;
  }
}

TEST_F(ToolStartTest, ToolGetsItsArgumentsSplitAtBlanksInTheLaunchersCurrentFolder) {
  MakeTool("Hsrefresh");
  MakeTool("Tool.exe");
  const vtools::StartedTool tool = Start("Hsrefresh.EXE -UUID:2a5d9f9a-91f4-4bd5-90f5-b42af9cbee6d -PRODUCT:USBV-Z0e0r");
  ASSERT_GT(tool.pid, 0) << tool.error;
  ASSERT_GT(Start("Tool.exe  a;b  $(x) 'c' ").pid, 0);  // no shell sees the words
  const auto records = AwaitRecords(2);
  EXPECT_EQ(records.find("Hsrefresh")->second,
            Expected("Hsrefresh", {"-UUID:2a5d9f9a-91f4-4bd5-90f5-b42af9cbee6d", "-PRODUCT:USBV-Z0e0r"}));
  EXPECT_EQ(records.find("Tool.exe")->second, Expected("Tool.exe", {"a;b", "$(x)", "'c'"}));
}

TEST_F(ToolStartTest, ToolRunsInASessionOfItsOwnWithOnlyTheStandardDescriptors) {
  // A descriptor of the launcher's that would pass an exec.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  MakeTool("Waits.exe", "exec sleep 30");
  const vtools::StartedTool tool = Start("Waits.exe");
  ::close(leaked);
  ASSERT_GT(tool.pid, 0);
  toKill_.push_back(tool.pid);
  // Once the script has become sleep, what is open is what it inherited.
  const fs::path process = "/proc/" + std::to_string(tool.pid);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(process / "comm") == "sleep\n"; }, 10000));
  std::set<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator(process / "fd")) {
    descriptors.insert(entry.path().filename().string());
  }
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(::getsid(tool.pid), tool.pid);
  EXPECT_NE(::getsid(tool.pid), ::getsid(0));
}

TEST_F(ToolStartTest, FailuresGiveTheErrorAndStartNothing) {
  WriteFile(bin_ / "Plain.exe", "#!/bin/sh\ntouch ran\n");  // not executable
  fs::create_directories(bin_ / "Folder.exe");
  const std::pair<std::string, int> cases[] = {
      {"Missing.exe -X", ENOENT}, {"Plain.exe", EACCES}, {"Folder.exe", EACCES}, {"", ENOENT}, {"   ", ENOENT},
  };
  for (const auto& [commandLine, error] : cases) {
    const vtools::StartedTool tool = Start(commandLine);
    EXPECT_EQ(tool.pid, -1) << commandLine;
    EXPECT_EQ(tool.error, error) << commandLine;
  }
  EXPECT_FALSE(fs::exists(work_ / "ran"));

  // Without the launcher's folder, not the current folder's file either.
  WriteFile(work_ / "Here.exe", "#!/bin/sh\ntouch ran\n");
  ::chmod((work_ / "Here.exe").c_str(), 0755);
  const fs::path previous = fs::current_path();
  fs::current_path(work_);
  EXPECT_EQ(vtools::StartTool({}, "Here.exe").error, ENOENT);
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(work_ / "ran"));
}

TEST_F(ToolStartTest, EndedToolsAreReapedWhileOthersRun) {
  MakeTool("Quick.exe");
  MakeTool("Slow.exe", "sleep 0.3");
  vtools::ChildReaper reaper;
  std::vector<pid_t> pids;
  for (const char* commandLine : {"Quick.exe", "Quick.exe", "Slow.exe"}) {
    const vtools::StartedTool tool = Start(commandLine);
    ASSERT_GT(tool.pid, 0);
    reaper.Watch(tool.pid);
    pids.push_back(tool.pid);
  }
  EXPECT_EQ(AwaitRecords(3).count("Quick.exe"), 2u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return reaper.watched() == 0; }, 10000)) << reaper.watched();
  for (pid_t pid : pids) EXPECT_TRUE(Reaped(pid)) << pid;
}

// ---------------------------------------------------------------------------
// The launcher as a program of its own

// What the driven launcher (tests/qt/vtools_driven.cc) printed.
struct LauncherRun {
  int exitCode = -1;
  QString title;
  QStringList disabled;
  QStringList boxes;
};

class LauncherTest : public ToolFolder {
 protected:
  // The launcher's program file in the tools' folder under `name`.
  fs::path InstallLauncher(const std::string& name) {
    const fs::path launcher = bin_ / name;
    fs::copy_file(VTOOLS_DRIVEN, launcher, fs::copy_options::overwrite_existing);
    return launcher;
  }
  // Runs `launcher` from the work folder with `arguments`, pressing the
  // buttons `press`, and waits until it has ended.
  LauncherRun Run(const fs::path& launcher, const QStringList& arguments, const QString& press) {
    QProcess process;
    process.setProgram(QString::fromStdString(launcher.string()));
    process.setArguments(arguments);
    process.setWorkingDirectory(QString::fromStdString(work_.string()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VTOOLS_PRESS", press);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    LauncherRun run;
    if (!process.waitForFinished(30000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "the launcher did not end";
      return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith("title ")) run.title = line.mid(6);
      if (line.startsWith("disabled ")) run.disabled << line.mid(9);
      if (line.startsWith("box ")) run.boxes << line.mid(4);
    }
    return run;
  }
};

struct VariantCase {
  QStringList arguments;
  QString title;
  std::map<std::string, std::vector<std::string>> started;  // by tool file
};

TEST_F(LauncherTest, EachButtonStartsItsToolWithTheVariantsCommandLine) {
  MakeAllTools();
  const fs::path launcher = InstallLauncher("vtools");
  const std::map<std::string, std::vector<std::string>> common = {
      {"qwrite", {"-UFIRMONLY"}}, {"Q4170IniWriter.exe", {}}};
  const VariantCase cases[] = {
      {{},
       "vtools",
       {{"Q4170Number.exe", {"-IF:HS", "-TITLE:USBV5508", "-TYPE5508"}},
        {"Hsrefresh", {"-UUID:9dc0bb92-dd47-4452-b7d7-d93c5d5717bf", "-PRODUCT:UXBV-I5508"}}}},
      // Read before Qt takes its own options, and their values, out of argv.
      {{"-qwindowtitle", "-TITLE:USBV-V0i0dAdiza"},
       "USBV-V0i0dAdiza",
       {{"Q4170Number.exe", {"-IF:HS", "-TITLE:USBV-Z0e0r", "-TYPEA0x0x"}},
        {"Calibwiz.exe", {"-TITLE:USBV-Z0e0r"}},
        {"Hsrefresh", {"-UUID:2a5d9f9a-91f4-4bd5-90f5-b42af9cbee6d", "-PRODUCT:USBV-Z0e0r"}}}},
      {{"-title:", "\"USBV-Z0a0zAzadi\""},
       "USBV-Z0a0zAzadi",
       {{"Q4170Number.exe", {"-IF:HS", "-TITLE:USBV-D0a0d", "-TYPEI0x0x"}},
        {"Hsrefresh", {"-UUID:ff5a0cde-417b-4f07-ae7d-63c85c8f493a", "-PRODUCT:USBV-D0a0d"}}}},
      {{"-TITLE:usbv-v0i0dadiza"},
       "usbv-v0i0dadiza",
       {{"Q4170Number.exe", {"-IF:HS", "-TITLE:USBV5508", "-TYPE5508"}},
        {"Hsrefresh", {"-UUID:9dc0bb92-dd47-4452-b7d7-d93c5d5717bf", "-PRODUCT:UXBV-I5508"}}}},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(Std(c.title));
    fs::remove_all(records_);
    fs::create_directories(records_);
    const LauncherRun run = Run(launcher, c.arguments, "1004 1007 1008 1006 1005");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.title, c.title);
    EXPECT_TRUE(run.boxes.isEmpty()) << Std(run.boxes.join('\n'));
    const bool variantA = c.started.count("Calibwiz.exe") != 0;
    EXPECT_EQ(run.disabled, variantA ? QStringList() : QStringList{"1006"});
    std::map<std::string, std::vector<std::string>> expected = c.started;
    expected.insert(common.begin(), common.end());
    const auto records = AwaitRecords(expected.size());
    ASSERT_EQ(records.size(), expected.size());
    for (const auto& [file, arguments] : expected) {
      ASSERT_EQ(records.count(file), 1u) << file;
      EXPECT_EQ(records.find(file)->second, Expected(file, arguments));
    }
  }
}

TEST_F(LauncherTest, AMissingToolIsNamedAsTheCommandLineWritesItAndTheLauncherStays) {
  MakeTool("Q4170Number.exe");
  const fs::path launcher = InstallLauncher("vtools");
  const LauncherRun run = Run(launcher, {}, "1008 1004 1005");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.boxes, (QStringList{"vtools: Q4170IniWriter.exe が起動できませんでした。",
                                    "vtools: Hsrefresh.EXE -UUID:9dc0bb92-dd47-4452-b7d7-d93c5d5717bf "
                                    "-PRODUCT:UXBV-I5508 が起動できませんでした。"}));
  EXPECT_EQ(AwaitRecords(1).count("Q4170Number.exe"), 1u);
}

TEST_F(LauncherTest, ARenamedOrLinkedLauncherStartsTheToolsOfItsFolder) {
  MakeTool("qwrite");
  const fs::path renamed = InstallLauncher("usbv-tools");
  EXPECT_EQ(Run(renamed, {}, "1007").boxes, QStringList());
  // Started through a link from another folder: the tools beside the file.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(renamed, elsewhere / "vtools");
  EXPECT_EQ(Run(elsewhere / "vtools", {}, "1007").boxes, QStringList());
  const auto records = AwaitRecords(2);
  ASSERT_EQ(records.count("qwrite"), 2u);
  for (auto [at, end] = records.equal_range("qwrite"); at != end; ++at) {
    EXPECT_EQ(at->second, Expected("qwrite", {"-UFIRMONLY"}));
  }
}

TEST_F(LauncherTest, TheSameToolStartsTwiceAndOutlivesTheLauncher) {
  // The tool finishes only once the launcher has ended.
  MakeTool("Q4170IniWriter.exe",
           "i=0; while [ ! -e '" + (root_ / "go").string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done");
  const LauncherRun run = Run(InstallLauncher("vtools"), {}, "1008 1008");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.boxes.isEmpty());
  EXPECT_TRUE(Records().empty());
  WriteFile(root_ / "go", "");
  const auto records = AwaitRecords(2);
  EXPECT_EQ(records.count("Q4170IniWriter.exe"), 2u);
}

}  // namespace
}  // namespace qttest
