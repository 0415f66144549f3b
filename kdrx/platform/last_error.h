// The calling thread's last system error number (errno values; socket
// errors use the same numbers) and its description. Kept apart from errno
// so that logging and cleanup between the failure and the report cannot
// overwrite it.
#pragma once

#include <string>

namespace kdrx::platform {

int LastError();
void SetLastError(int error);
// Records the current errno as the last error and returns it.
int SaveErrno();
// The system's description of an error number, e.g. "Connection refused".
std::string ErrorDescription(int error);

}  // namespace kdrx::platform
