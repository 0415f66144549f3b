// Starting a configuration tool: its file in the launcher's own folder, its
// argument vector from the command line (no shell), a session of its own,
// and reaping it when it ends so that it never stays a zombie.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"

namespace vtools {

// The running program's file as it is on disk (a symbolic link to it
// resolved), whatever name it was started under.
std::filesystem::path OwnProgramPath();

// `commandLine` split at blanks: the tool's file name, then its options.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The tool file `fileName` names in `folder`: the name as written, else the
// same name without a trailing ".exe" in any letter case ("qwrite.exe"
// finds "qwrite"). nullopt when neither exists.
std::optional<std::filesystem::path> FindToolFile(const std::filesystem::path& folder, std::string_view fileName);

struct StartedTool {
  pid_t pid = -1;  // the tool's process, -1 when it did not start
  int error = 0;   // errno value when it did not start
};

// Starts the tool of `commandLine` from `folder` and returns at once. The
// tool runs in the caller's current folder, in a session of its own (it
// outlives the launcher and its terminal), with default signal handling and
// only the descriptors 0, 1 and 2 of the caller. The caller reaps it.
StartedTool StartTool(const std::filesystem::path& folder, std::string_view commandLine);

// Reaps started tools when they end, from the event loop, without waiting
// for them and without touching other children of the process.
class ChildReaper : public QObject {
 public:
  explicit ChildReaper(QObject* parent = nullptr);
  ~ChildReaper() override;

  void Watch(pid_t pid);
  // Tools started and not yet reaped.
  std::size_t watched() const { return children_.size(); }

 private:
  struct Child {
    base::FileDescriptor pidfd;
    QSocketNotifier* notifier = nullptr;
  };
  void Forget(Child& child);
  void ReapEnded();

  std::map<pid_t, Child> children_;
  // Where the kernel offers no process descriptor, ended children are
  // looked for once a second.
  QTimer poll_;
};

}  // namespace vtools
