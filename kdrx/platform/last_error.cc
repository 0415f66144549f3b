#include "platform/last_error.h"

#include <cerrno>
#include <cstring>

namespace kdrx::platform {
namespace {
thread_local int lastError = 0;
}

int LastError() { return lastError; }
void SetLastError(int error) { lastError = error; }

int SaveErrno() {
  lastError = errno;
  return lastError;
}

std::string ErrorDescription(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be our buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text ? text : "Unknown error";
}

}  // namespace kdrx::platform
