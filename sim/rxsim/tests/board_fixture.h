// A fresh board per test and authenticated connections to it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "rxsim_process.h"
#include "wire_client.h"

namespace rxsim_test {

class BoardTest : public ::testing::Test {
 protected:
  // A connection that has passed the authentication with the default key.
  BoardConnection Authenticated(rxsim_testing::RxsimProcess& board) {
    BoardConnection connection(board.port());
    Header verdict = connection.Authenticate(DefaultKey());
    EXPECT_EQ(verdict.error, 0) << "default key refused";
    return connection;
  }
  BoardConnection Authenticated() { return Authenticated(board_); }

  rxsim_testing::RxsimProcess board_;
};

inline Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

}  // namespace rxsim_test
