/*
 * LanChannel carries out its transfer calls with the lan socket functions on one socket that it
 * holds. Reads pass the stored read time-out and Send passes the write time-out. SetTimeouts only
 * stores the two values, so later calls pick them up. OpenSubChannel puts the new socket in a
 * LanChannel of its own.
 */
#include "lan/lan_channel.h"

#include <algorithm>

#include "lan/socket_transport.h"
#include "lan/sub_channel.h"

namespace kdrx::lan {
namespace {

constexpr std::uint32_t kLongestTimeout = 0xF0000000;

}  // namespace

KD_STATUS LanChannel::Send(const void* data, std::uint32_t size, std::uint32_t* pSent) {
  return Write(socket_, data, size, pSent, writeTimeout_);
}

KD_STATUS LanChannel::Receive(void* buffer, std::uint32_t size, std::uint32_t* pReceived) {
  return Read(socket_, buffer, size, pReceived, readTimeout_);
}

KD_STATUS LanChannel::ReceiveAnswer(void* buffer, std::uint32_t least, std::uint32_t size,
                                    std::uint32_t* pReceived) {
  // The caller gives least before size; ReadAnswer takes them in the other order, and it waits
  // before its first read.
  return ReadAnswer(socket_, buffer, size, pReceived, readTimeout_, least);
}

KD_STATUS LanChannel::ReceiveCancellable(void* buffer, std::uint32_t size, std::uint32_t least,
                                         std::uint32_t* pReceived, std::uint32_t timeoutMs, int cancelFd,
                                         bool waitFirst) {
  return ReadEvents(socket_, buffer, size, least, pReceived, timeoutMs, cancelFd, waitFirst);
}

KD_STATUS LanChannel::QueueStatus(std::uint32_t* pCount) { return GetQueueStatus(socket_, pCount); }

KD_STATUS LanChannel::Purge(std::uint32_t flags) { return lan::Purge(socket_, flags); }

KD_STATUS LanChannel::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
  readTimeout_ = std::min(readMs, kLongestTimeout);
  // Example: 0xFFFFFFFF becomes 0xF0000000, while 5000 stays 5000.
  writeTimeout_ = std::min(writeMs, kLongestTimeout);
  return KD_OK;
}

KD_STATUS LanChannel::Close() { return lan::Close(socket_); }

KD_STATUS LanChannel::OpenSubChannel(std::unique_ptr<Channel>* pSub, const char* tag) {
  int socket = 0;
  // On failure *pSub is left as it was and the status is passed back unchanged.
  if (KD_STATUS status = lan::OpenSubChannel(socket_, &socket, tag); status != KD_OK) return status;
  *pSub = std::make_unique<LanChannel>(socket);
  return KD_OK;
}

}  // namespace kdrx::lan
