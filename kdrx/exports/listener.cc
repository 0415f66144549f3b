// The listener exports: boards that connect to the PC themselves. The
// narrow listen socket converts its address and takes the wide path.
#include <new>
#include <optional>
#include <string>

#include "core/library.h"
#include "core/user_log.h"
#include "kdrx/kdrx.h"
#include "platform/text.h"
#include "services/listener.h"

using namespace kdrx;

namespace {

// -1 marks an invalid socket for these exports. It is written to *pListenSocket when the narrow
// address cannot be converted, tested by KD_RX_Accept and returned by KD_RX_GetSocket for a bad
// handle.
constexpr int kInvalidSocket = -1;

}  // namespace

extern "C" {

KDRX_API KD_STATUS KD_RX_OpenListenSocketW(int* pListenSocket, const char16_t* localAddress, uint32_t port,
                                           uint32_t reuse) {
  if (!pListenSocket) {
    log::Trace("[KD_RX_LIB]KD_RX_OpenListenSocketW", "[Error] pListenSocket is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  // The null check above runs first, so services::OpenListenSocket always receives a writable
  // pointer.
  return services::OpenListenSocket(pListenSocket, localAddress, port, reuse);
}

KDRX_API KD_STATUS KD_RX_OpenListenSocketA(int* pListenSocket, const char* localAddress, uint32_t port,
                                           uint32_t reuse) {
  // A null address skips conversion and reaches the wide form as null, which listens on every
  // local address.
  if (!localAddress) return KD_RX_OpenListenSocketW(pListenSocket, nullptr, port, reuse);
  try {
    std::optional<std::u16string> wide = platform::LocalToUtf16(localAddress);
    if (!wide) {
      // Even when conversion fails, a given *pListenSocket is set to -1, so the caller never reads
      // a stale descriptor.
      if (pListenSocket) *pListenSocket = kInvalidSocket;
      return KD_INVALID_ARGS;
    }
    return KD_RX_OpenListenSocketW(pListenSocket, wide->c_str(), port, reuse);
  } catch (const std::bad_alloc&) {
    return KD_MEMORY_ERROR;
  }
}

KDRX_API KD_STATUS KD_RX_CloseListenSocket(int listenSocket) { return services::CloseListenSocket(listenSocket); }

KDRX_API KD_STATUS KD_RX_Accept(int* pSocket, int listenSocket) {
  // Only -1 is refused here. Other negative or closed descriptors are passed to services::Accept.
  if (listenSocket == kInvalidSocket || !pSocket) {
    log::Trace("[KD_RX_LIB]KD_RX_Accept", "[Error] ListenSocket is Invalid or pSocket is NULL\r\n");
    return KD_INVALID_ARGS;
  }
  return services::Accept(pSocket, listenSocket);
}

KDRX_API int KD_RX_GetSocket(KD_HANDLE handle) {
  DeviceEntry* entry = CheckedEntry(handle, "[KD_RX_LIB]KD_RX_GetSocket");
  // This export returns the socket itself rather than a status, so a rejected handle is reported
  // as -1.
  return entry ? services::GetSocket(*entry) : kInvalidSocket;
}

}  // extern "C"
