// A test on virtual networks: the library loaded, a Lab with the PC's
// namespace, boards played by rxsim in namespaces of their own, and the
// test's thread in the PC's namespace while it calls the library. Skips
// with the reason where namespaces cannot be made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/user_log.h"
#include "library_fixture.h"
#include "netlab.h"
#include "platform/text.h"
#include "rxsim_process.h"

namespace kdrx::testing {

class LanLab : public ::testing::Test {
 protected:
  explicit LanLab(std::string ini = "[LAN]\nDisconnectTimeout=1000\n") : ini_(std::move(ini)) {}

  void SetUp() override {
    if (const std::string why = netlab::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    lab_ = std::make_unique<netlab::Lab>();
    library_.emplace(ini_);
  }
  void TearDown() override {
    inPc_.reset();
    boards_.clear();
    library_.reset();
    lab_.reset();
  }

  netlab::Lab& lab() { return *lab_; }
  // Starts a board in the namespace of a new host on `network`.
  rxsim_testing::RxsimProcess& AddBoard(int network, const std::string& address, std::vector<std::string> arguments) {
    const std::string host = lab().AddHost(network, address);
    arguments.insert(arguments.end(), {"--port", "49152"});
    boards_.push_back(std::make_unique<rxsim_testing::RxsimProcess>(rxsim_testing::InNetworkNamespace{host},
                                                                    std::move(arguments)));
    return *boards_.back();
  }
  // From here on the test's thread works in the PC's namespace.
  void EnterPc() { inPc_.emplace(lab().pc()); }

  static std::string LogText() { return platform::Utf16ToUtf8(log::Text()); }
  static bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }
  static std::size_t LogCount(const std::string& text) {
    const std::string log = LogText();
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  }

 private:
  std::string ini_;
  std::unique_ptr<netlab::Lab> lab_;
  std::optional<LoadedLibrary> library_;
  std::vector<std::unique_ptr<rxsim_testing::RxsimProcess>> boards_;
  std::optional<netlab::ThreadInNamespace> inPc_;
};

}  // namespace kdrx::testing
