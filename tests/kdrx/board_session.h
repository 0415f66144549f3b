// A simulated board on loopback and the library loaded for one test, with
// a handle opened to the board by address.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kdrx/kdrx.h"
#include "library_fixture.h"
#include "rxsim_process.h"

namespace kdrx::testing {

class BoardSession : public ::testing::Test {
 protected:
  explicit BoardSession(std::vector<std::string> boardArguments = {},
                        const std::string& ini = "[LAN]\nDisconnectTimeout=1000\n")
      : board_(std::move(boardArguments)), library_(ini) {}

  std::string address() const { return "127.0.0.1:" + std::to_string(board_.port()); }

  std::u16string address16() const {
    const std::string text = address();
    return std::u16string(text.begin(), text.end());
  }

  // Opens the board and forgets what it has received so far.
  KD_HANDLE OpenBoard() {
    KD_HANDLE handle = nullptr;
    EXPECT_EQ(KD_RX_OpenByAddrW(&handle, address16().c_str(), KD_IF_LAN), KD_OK);
    board_.Received();
    return handle;
  }

  // The command requests the board received since the last look.
  std::vector<rxsim_testing::ReceivedLine> Requests() { return board_.ReceivedRequests(); }

  rxsim_testing::RxsimProcess board_;
  LoadedLibrary library_;
};

}  // namespace kdrx::testing
