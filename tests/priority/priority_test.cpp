#include "platform/priority.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int niceValue() {
    errno = 0;
    return getpriority(PRIO_PROCESS, 0);
}

// Raised while playing, then back to exactly what the process started with.
// Only root may raise a process's priority above where it started, so for
// another user the raise cannot be told from a refusal: the test needs root.
TEST(Priority, RaisedForPlayingAndRestoredAfter) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "raising the priority needs root; run this test as root to check it";
    }
    // Start from a lowered priority, so that the restore is a real change.
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, niceValue() + 5), 0);
    const int start = niceValue();

    EXPECT_EQ(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS), TRUE);
    EXPECT_LT(niceValue(), start);
    EXPECT_EQ(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS), TRUE);
    EXPECT_EQ(niceValue(), start);
    // A second round comes back to the same start, not to the raised value.
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(niceValue(), start);
}

} // namespace
