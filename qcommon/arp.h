// Removal of an entry from the host's address-to-hardware (ARP) table: a
// system tool started with an argument vector, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qcommon {

// The folders searched for the tools, in order.
const std::vector<std::filesystem::path>& SystemToolFolders();

// The argument vector that removes the entry of `address` (already known to
// be a dotted IPv4 address): "arp -d" where arp exists, else "ip neigh
// flush to" (which, unlike "ip neigh del", needs no device name); empty
// when neither tool is in `folders`.
std::vector<std::string> ArpRemovalCommand(std::string_view address,
                                           const std::vector<std::filesystem::path>& folders);

// 0 when the removal was started (and waited for up to `wait`), 1 when
// `address` is not a dotted IPv4 address or no tool could be started.
int DeleteArpEntry(std::string_view address, const std::vector<std::filesystem::path>& folders,
                   std::chrono::milliseconds wait);

}  // namespace qcommon
