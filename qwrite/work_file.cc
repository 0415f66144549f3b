#include "work_file.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace qwrite {

std::optional<WorkFile> WorkFile::Create() {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder && *folder ? folder : "/tmp") + "/XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  ::close(fd);  // the loader opens the file by its name
  return WorkFile(std::move(name));
}

WorkFile::WorkFile(WorkFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkFile::~WorkFile() {
  if (path_.empty()) return;
  std::error_code ignored;  // the loader may have removed it already
  std::filesystem::remove(path_, ignored);
}

}  // namespace qwrite
