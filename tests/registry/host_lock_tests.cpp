/*
 * Checks that a registry store has one lock holder at a time and that a refused caller learns who
 * it is. The first test competes within one process; the second forks a child and uses two pipes
 * to fix the order: the child reports its lock, the parent is refused, then the parent lets the
 * child end.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/registry/host_lock.h"
#include "tests/registry/temp_folder.h"

namespace {

TEST(HostLock, OneHolderAtATimeAndTheOthersLearnWho) {
  orbcam_test::TempFolder folder;
  const std::string store = folder / "registry.db";
  std::unique_ptr<host::HostLock> first;
  ASSERT_EQ(host::HostLock::Acquire(store, "orbcam run", &first), STATUS_SUCCESS);

  std::unique_ptr<host::HostLock> second;
  host::HostLockHolder holder;
  // Refused although the same process holds the lock: ownership belongs to the HostLock object,
  // not to the process.
  EXPECT_EQ(host::HostLock::Acquire(store, "orbcam capture", &second, &holder), STATUS_SHARING_VIOLATION);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(holder.pid, getpid());
  EXPECT_EQ(holder.description, "orbcam run");
  host::HostLockHolder queried;
  EXPECT_TRUE(host::HostLock::QueryHolder(store, &queried));
  EXPECT_EQ(queried.pid, getpid());

  first.reset();
  EXPECT_FALSE(host::HostLock::QueryHolder(store, &queried));
  EXPECT_EQ(host::HostLock::Acquire(store, "orbcam capture", &second), STATUS_SUCCESS);
}

TEST(HostLock, AnotherProcessHoldsItUntilItEnds) {
  orbcam_test::TempFolder folder;
  const std::string store = folder / "registry.db";
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<host::HostLock> lock;
    char c = host::HostLock::Acquire(store, "orbcam run", &lock) == STATUS_SUCCESS ? 'y' : 'n';
    if (write(locked[1], &c, 1) != 1) _exit(1);
    // Holds the lock until the parent has looked, then ends without releasing it explicitly.
    if (read(release[0], &c, 1) != 1) _exit(1);
    // _exit runs no destructors, so the lock must go away with the process itself.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has tried to take the lock, so the attempt below cannot come first.
  ASSERT_EQ(read(locked[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  std::unique_ptr<host::HostLock> lock;
  host::HostLockHolder holder;
  EXPECT_EQ(host::HostLock::Acquire(store, "orbcam capture", &lock, &holder), STATUS_SHARING_VIOLATION);
  EXPECT_EQ(holder.pid, child);

  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status;
  // The child must have ended before the next attempt, or that attempt could still find the lock
  // held.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(host::HostLock::Acquire(store, "orbcam capture", &lock, &holder), STATUS_SUCCESS);
  for (int fd : {locked[0], locked[1], release[0], release[1]}) close(fd);
}

}  // namespace
