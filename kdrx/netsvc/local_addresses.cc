/*
 * Walks the host's interface address list from getifaddrs. It logs every IPv4 row as a table line,
 * keeps the usable ones, and can also find the device that holds a given address. Both functions
 * release the list on every return through the same deleter.
 */
#include "netsvc/local_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>
#include <memory>
#include <set>

#include "core/user_log.h"
#include "platform/last_error.h"

namespace kdrx::netsvc {
namespace {

constexpr char kTag[] = "[KD_RX_LIB]KD_LAN_GetLocalAddressList";
// The columns of the address table that the log shows, as this platform
// has them: IPv4 reassembles datagrams of up to 65535 bytes; the type is
// 0x1 for an interface's first (primary) address and 0x8 when the
// interface's link is down.
constexpr long kReassemblySize = 65535;
constexpr unsigned kTypePrimary = 0x1;
constexpr unsigned kTypeDisconnected = 0x8;

// Ties freeifaddrs to the unique_ptr, so the list is released on each way out.
struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// A missing address, such as a row without a netmask, reads as 0.
Ipv4 AddressOf(const sockaddr* address) {
  return address ? reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr : 0;
}

// An address label such as "eth0:1" names the device before the colon.
std::string DeviceName(const char* label) {
  std::string name(label ? label : "");
  return name.substr(0, name.find(':'));
}

}  // namespace

int ReadLocalAddresses(std::vector<LocalAddress>& found, Ipv4 networkFilter) {
  // Cleared first, so an error return leaves it empty.
  found.clear();
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    const int error = platform::SaveErrno();
    if (error == ENOMEM) {
      log::Trace(kTag, "[Error] Memory Allocate Failed\r\n");
      return kLocalAddressMemoryError;
    }
    log::Trace(kTag, "[Error] To Get IP Address Table List Failed\r\n");
    return kLocalAddressTableError;
  }
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
  // In network order, like the addresses read from the rows.
  const Ipv4 loopback = htonl(INADDR_LOOPBACK);
  // The first IPv4 row of a device name is marked primary: eth0 and eth0:1 both give eth0, so the
  // second row gets type 0.
  std::set<std::string> devicesSeen;
  for (const ifaddrs* row = list.get(); row; row = row->ifa_next) {
    // Rows of other families, and rows with no address, are neither logged nor counted.
    if (!row->ifa_addr || row->ifa_addr->sa_family != AF_INET) continue;
    const Ipv4 address = AddressOf(row->ifa_addr);
    const Ipv4 mask = AddressOf(row->ifa_netmask);
    const std::string device = DeviceName(row->ifa_name);
    unsigned type = devicesSeen.insert(device).second ? kTypePrimary : 0;
    if ((row->ifa_flags & IFF_RUNNING) == 0) type |= kTypeDisconnected;
    log::Line("*** Index : %ld ***", static_cast<long>(if_nametoindex(device.c_str())));
    log::Line("  Address : %s", DottedText(address).c_str());
    log::Line("  Mask    : %s", DottedText(mask).c_str());
    log::Line("  BCast   : %ld", (row->ifa_flags & IFF_BROADCAST) ? 1L : 0L);
    log::Line("  Reasm   : %ld", kReassemblySize);
    log::Line("  Type    : 0x%x", type);
    // Every IPv4 row is logged before the filters, so the log shows the whole table, not only the
    // rows that are kept.
    if (address == 0 || address == loopback) continue;
    if (networkFilter != 0 && (address & mask) != networkFilter) continue;
    found.push_back({address, mask, device});
    // The walk stops at 16 kept addresses, and later rows are not logged either.
    if (found.size() == kMaxLocalAddresses) break;
  }
  return static_cast<int>(found.size());
}

std::optional<std::string> InterfaceOfAddress(Ipv4 address) {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::nullopt;
  std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
  for (const ifaddrs* row = list.get(); row; row = row->ifa_next) {
    if (row->ifa_addr && row->ifa_addr->sa_family == AF_INET && AddressOf(row->ifa_addr) == address) {
      // The first IPv4 row with a matching address decides the device.
      return DeviceName(row->ifa_name);
    }
  }
  return std::nullopt;
}

}  // namespace kdrx::netsvc
