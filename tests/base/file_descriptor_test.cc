/*
 * Checks that base::FileDescriptor closes its descriptor exactly once, when the last owner leaves
 * scope, and not before. A move leaves the source invalid. Release hands the number back without
 * closing it. Assigning over an owner closes the descriptor it held. Close reports whether there
 * was anything to close. Whether a number is open is probed with fcntl(F_GETFD), which fails on a
 * closed descriptor.
 */
#include "base/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

// F_GETFD only reads the descriptor flags, so probing has no effect on the descriptor itself.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, ClosesOnceWhoeverOwnsItLast) {
  const int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    base::FileDescriptor first(raw);
    base::FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid());
    base::FileDescriptor third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));
}

TEST(FileDescriptor, ReleasedIsLeftOpenAndReplacedIsClosed) {
  const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int replaced = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    base::FileDescriptor owner(kept);
    EXPECT_EQ(owner.Release(), kept);
    EXPECT_EQ(owner.get(), -1);
    base::FileDescriptor other(replaced);
    // The dup is a new number that other now owns. The assignment closes replaced, while kept
    // stays with the caller after Release.
    other = base::FileDescriptor(::dup(kept));
    EXPECT_FALSE(IsOpen(replaced));
  }
  EXPECT_TRUE(IsOpen(kept));
  ::close(kept);
}

TEST(FileDescriptor, CloseReportsWhetherThereWasOneToClose) {
  base::FileDescriptor owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int raw = owner.get();
  EXPECT_TRUE(owner.Close());
  EXPECT_FALSE(owner.valid());
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_FALSE(owner.Close());
}

}  // namespace
