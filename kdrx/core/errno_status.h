// How a failed system operation turns into a status: the one place both
// transports translate an error number. The number itself is kept as the
// thread's last error so the log and KD_RX_GetLastError can say why.
#pragma once

#include <cerrno>

#include "kdrx/kdrx.h"
#include "platform/last_error.h"

namespace kdrx {

// The statuses an operation reports its failures in.
enum class ErrnoScheme {
  kSocket,    // any error: KD_SOCKET_ERROR
  kTransfer,  // any error: KD_IO_ERROR
  kRequest,   // EINVAL: KD_INVALID_PARAMETER, else KD_IO_ERROR
  kWait,      // as kRequest, and EBUSY (a wait already pending): KD_BUSY
};

// Records `error` as the thread's last error and returns its status.
inline KD_STATUS StatusFromErrno(int error, ErrnoScheme scheme) {
  platform::SetLastError(error);
  switch (scheme) {
    case ErrnoScheme::kSocket:
      return KD_SOCKET_ERROR;
    case ErrnoScheme::kTransfer:
      return KD_IO_ERROR;
    case ErrnoScheme::kRequest:
      return error == EINVAL ? KD_INVALID_PARAMETER : KD_IO_ERROR;
    case ErrnoScheme::kWait:
      return error == EINVAL ? KD_INVALID_PARAMETER : error == EBUSY ? KD_BUSY : KD_IO_ERROR;
  }
  return KD_IO_ERROR;
}

// The current errno, recorded as above.
inline KD_STATUS StatusFromErrno(ErrnoScheme scheme) { return StatusFromErrno(errno, scheme); }

}  // namespace kdrx
