// The owned file descriptor: each descriptor is closed exactly once, by its last owner.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <utility>

#include "shell/file_descriptor.hpp"

namespace {

// F_GETFD fails with -1 once a descriptor is closed, so this tests openness without changing any
// flag.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FileDescriptor, moving_hands_the_descriptor_on_and_only_its_last_owner_closes_it) {
  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    shell::FileDescriptor owner(first);
    shell::FileDescriptor moved(std::move(owner));
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(moved.get(), first);

    shell::FileDescriptor other(second);
    other = std::move(moved);  // closes what `other` held
    EXPECT_FALSE(is_open(second));
    EXPECT_TRUE(is_open(first));
    EXPECT_EQ(other.get(), first);
  }
  // Only `other`, the last owner, closed `first` at scope end; both moved-from objects closed
  // nothing.
  EXPECT_FALSE(is_open(first));

  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    shell::FileDescriptor owner(kept);
    // release gives up ownership, so the destructor leaves `kept` open and the test closes it.
    EXPECT_EQ(owner.release(), kept);
  }
  EXPECT_TRUE(is_open(kept));
  ::close(kept);
}

}  // namespace
