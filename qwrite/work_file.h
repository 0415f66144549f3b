// The write command's work file: an empty file with a unique name in the
// system's temporary folder, removed on every path that ends the command.
#pragma once

#include <filesystem>
#include <optional>

namespace qwrite {

class WorkFile {
 public:
  // Made with mkstemp in $TMPDIR (or /tmp when it is unset or empty);
  // nullopt when no name could be had.
  static std::optional<WorkFile> Create();

  WorkFile(WorkFile&& other) noexcept;
  WorkFile& operator=(WorkFile&&) = delete;
  WorkFile(const WorkFile&) = delete;
  ~WorkFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WorkFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace qwrite
