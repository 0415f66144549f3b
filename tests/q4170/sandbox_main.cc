// Test main of the Q4170 tests: GoogleTest in the process's sandbox.
#include <gtest/gtest.h>

#include "sandbox.h"

int main(int argc, char** argv) {
  return q4170test::RunInSandbox(argc, argv, [](int& count, char** arguments) {
    testing::InitGoogleTest(&count, arguments);
    return RUN_ALL_TESTS();
  });
}
