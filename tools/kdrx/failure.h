// How the tool's commands report what went wrong: a usage error (exit 2),
// or a failure of the board, the library or a file (exit 1), with the
// library's status when there is one and a hint where one helps.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "kdrx/kdrx.h"

namespace kdrxtool {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what, std::optional<KD_STATUS> status = std::nullopt, std::string hint = {})
      : std::runtime_error(what), status(status), hint(std::move(hint)) {}
  std::optional<KD_STATUS> status;
  std::string hint;
};

// Throws a Failure naming `what` unless the status is KD_OK.
inline void Check(KD_STATUS status, const std::string& what, std::string hint = {}) {
  if (status != KD_OK) throw Failure(what, status, std::move(hint));
}

}  // namespace kdrxtool
