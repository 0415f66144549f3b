// Starting a program without a shell: the argument vector goes to the
// program as it is, so no word of it can become a second command.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>

namespace base {

struct SpawnOptions {
  // A session of its own: the program stays when the caller or the terminal
  // it was started from goes.
  bool newSession = false;
  // Nothing of the caller's beyond descriptors 0, 1 and 2, even one that a
  // library opened without close-on-exec.
  bool onlyStandardDescriptors = false;
  // Standard input from /dev/null: the program reads nothing from the
  // caller's terminal.
  bool inputFromNull = false;
};

struct Spawned {
  pid_t pid = -1;  // the child, -1 when it did not start
  int error = 0;   // errno value when it did not start
};

// Starts `path` with `arguments` (argv[0] first) and the caller's
// environment, with default signal handling and an empty signal mask
// whatever the caller blocked or caught, and returns at once. The caller
// reaps the child.
Spawned Spawn(const std::string& path, std::span<const std::string> arguments, const SpawnOptions& options);

}  // namespace base
