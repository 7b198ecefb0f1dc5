// The platform's events and Sleep, in real time with short time-outs.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <ostream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/events.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Five manual-reset events, all unsignalled at the start.
class EventsTest : public testing::Test {
  protected:
    // Creates five manual-reset (TRUE), unsignalled (FALSE) events; an ASSERT that fails inside
    // the loop ends SetUp at once, so later slots keep the null they started with.
    void SetUp() override {
        for (HANDLE& event : events) {
            event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            ASSERT_NE(event, nullptr);
        }
    }
    // Closes each of the five handles; the descriptor fixture below calls this after closing its
    // pipe.
    void TearDown() override {
        for (HANDLE event : events) {
            CloseHandle(event);
        }
    }
    // With bWaitAll FALSE the result is WAIT_OBJECT_0 plus the lowest signalled index; with TRUE
    // every one of the five must be signalled, and the result is WAIT_OBJECT_0.
    DWORD waitAny(DWORD ms) { return WaitForMultipleObjects(5, events.data(), FALSE, ms); }
    DWORD waitAll(DWORD ms) { return WaitForMultipleObjects(5, events.data(), TRUE, ms); }

    // Value-initialised to null until SetUp fills each slot.
    std::array<HANDLE, 5> events{};
};

// One parameterised case: the indices to signal, the wait mode, and what a zero time-out wait must
// return.
struct WaitCase {
    const char* name;
    std::vector<int> signalled;
    BOOL waitAll;
    DWORD expected;
};

// Lets googletest print a parameter by its name instead of its raw bytes.
void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.name;
}

class EventsWait : public EventsTest, public testing::WithParamInterface<WaitCase> {};

// Waits twice with a zero time-out; the second wait must give the same result, which only holds
// while manual-reset events stay signalled after a wait.
TEST_P(EventsWait, GivesTheResultOfTheEventsStateAndKeepsManualEventsSignalled) {
    const WaitCase& c = GetParam();
    for (const int i : c.signalled) {
        SetEvent(events[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(WaitForMultipleObjects(5, events.data(), c.waitAll, 0), c.expected);
    // A wait does not reset a manual-reset event.
    EXPECT_EQ(WaitForMultipleObjects(5, events.data(), c.waitAll, 0), c.expected);
}

// The lambda names each instantiated test after the case's name field, so those names must be
// unique identifiers. For example, "AnyTakesTheLowest" signals 3 then 1, and the wait reports
// index 1, not the one signalled first.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsWait,
    testing::Values(WaitCase{"AnyWithNone", {}, FALSE, WAIT_TIMEOUT},
                    WaitCase{"AnyTakesTheLowest", {3, 1}, FALSE, WAIT_OBJECT_0 + 1},
                    WaitCase{"AnyWithTheLast", {4}, FALSE, WAIT_OBJECT_0 + 4},
                    WaitCase{"AllWithOneMissing", {0, 1, 2, 4}, TRUE, WAIT_TIMEOUT},
                    WaitCase{"AllWithAll", {4, 3, 2, 1, 0}, TRUE, WAIT_OBJECT_0}),
    [](const testing::TestParamInfo<WaitCase>& test) { return test.param.name; });

// Resetting event 1 leaves only event 3 signalled, so the any-wait reports 3. An event created
// with its initial state TRUE is seen by the first wait.
TEST_F(EventsTest, ResetAndCreatedSignalledChangeWhatAWaitSees) {
    SetEvent(events[1]);
    SetEvent(events[3]);
    ResetEvent(events[1]);
    EXPECT_EQ(waitAny(0), WAIT_OBJECT_0 + 3);
    HANDLE signalled = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(1, &signalled, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(signalled);
}

// An auto-reset event (manual flag FALSE) created signalled is consumed by the first wait that
// ends on it, so the second wait times out.
TEST_F(EventsTest, AutoResetEventIsTakenByTheWaitThatEndsOnIt) {
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(1, &automatic, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(1, &automatic, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(automatic);
}

// With none of the five signalled, the all-wait can only time out; the check is that it does not
// return before 60 ms.
TEST_F(EventsTest, TimeOutComesAfterTheTimeAndNotBefore) {
    const auto start = Clock::now();
    EXPECT_EQ(waitAll(60), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, milliseconds(60));
}

// The 5000 ms bound, well under the 10000 ms time-out, shows that the wait ended on the signal
// from the other thread.
TEST_F(EventsTest, SignalFromAnotherThreadEndsTheWait) {
    const auto start = Clock::now();
    std::thread signaller([this] {
        std::this_thread::sleep_for(milliseconds(30));
        SetEvent(events[2]);
    });
    EXPECT_EQ(waitAny(10000), WAIT_OBJECT_0 + 2);
    signaller.join();
    EXPECT_LT(Clock::now() - start, milliseconds(5000));
}

// Each call breaks one rule in turn: a zero count, more than MAXIMUM_WAIT_OBJECTS handles, a null
// array, a closed handle, and a pointer never returned by CreateEventA. A second CloseHandle on
// the same handle also fails.
TEST_F(EventsTest, BadArgumentsFailTheWait) {
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    int notAnEvent = 0;
    std::array<HANDLE, MAXIMUM_WAIT_OBJECTS + 1> many{};
    many.fill(events[0]);
    EXPECT_EQ(WaitForMultipleObjects(0, events.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, &closed, FALSE, 0), WAIT_FAILED);
    HANDLE stranger = &notAnEvent;
    EXPECT_EQ(WaitForMultipleObjects(1, &stranger, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(SetEvent(stranger), FALSE);
    EXPECT_EQ(CloseHandle(closed), FALSE);
}

// The wait that also watches descriptors: a pipe stands in for the
// terminal. It ends on an event, on input, or at the time-out, and on
// nothing else.
class EventsOrInputTest : public EventsTest {
  protected:
    // The base events come first, then the pipe: input[0] is watched as the terminal, and input[1]
    // is written to.
    void SetUp() override {
        EventsTest::SetUp();
        ASSERT_EQ(pipe(input), 0);
    }
    // Closes both pipe ends before the base fixture closes the events.
    void TearDown() override {
        close(input[0]);
        close(input[1]);
        EventsTest::TearDown();
    }
    // With five events and one descriptor, input readiness comes back as WAIT_OBJECT_0 + 5, one
    // past the last event's index.
    DWORD waitEventsOrInput(DWORD ms) {
        return waitForEventsOrInput(5, events.data(), &input[0], 1, ms);
    }
    // One byte makes the read end readable until it is read back.
    void type() { ASSERT_EQ(write(input[1], "k", 1), 1); }

    int input[2] = {-1, -1};
};

// In the "both" case, event 3 and input are ready together, and the event's result (WAIT_OBJECT_0
// + 3) wins over input's (+5).
TEST_F(EventsOrInputTest, EndsOnAnEventOrInputAndTheEventComesFirst) {
    const struct {
        const char* name;
        bool signalled;
        bool typed;
        DWORD expected;
    } cases[] = {
        {"event", true, false, WAIT_OBJECT_0 + 3},
        {"input", false, true, WAIT_OBJECT_0 + 5},
        {"both", true, true, WAIT_OBJECT_0 + 3},
    };
    for (const auto& c : cases) {
        // Each case starts from event 3 unsignalled, since a manual-reset event would otherwise
        // stay set from the case before.
        ResetEvent(events[3]);
        if (c.signalled) {
            SetEvent(events[3]);
        }
        if (c.typed) {
            type();
        }
        EXPECT_EQ(waitEventsOrInput(1000), c.expected) << c.name;
        // Reading the typed byte back leaves the pipe empty for the next case.
        char typed = 0;
        if (c.typed) {
            ASSERT_EQ(read(input[0], &typed, 1), 1);
        }
    }
}

// byInput is captured by reference; this is sound because the thread is joined before the loop
// moves on, and event 1 is reset so the input pass does not end on it.
TEST_F(EventsOrInputTest, WakesForASignalOrInputFromAnotherThread) {
    for (const bool byInput : {false, true}) {
        const auto start = Clock::now();
        std::thread other([&] {
            std::this_thread::sleep_for(milliseconds(30));
            if (byInput) {
                type();
            } else {
                SetEvent(events[1]);
            }
        });
        EXPECT_EQ(waitEventsOrInput(10000), byInput ? WAIT_OBJECT_0 + 5 : WAIT_OBJECT_0 + 1);
        other.join();
        EXPECT_LT(Clock::now() - start, milliseconds(5000));
        ResetEvent(events[1]);
    }
}

// Nothing happening, the waiting thread sleeps through: it is woken once at
// most, at the time-out, not again and again to look.
TEST_F(EventsOrInputTest, ATimeOutComesWithoutWakingInBetween) {
    // Counts this thread's voluntary context switches around the wait; a waiter that kept waking
    // to poll during 300 ms would switch far more than twice.
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
    const auto start = Clock::now();
    EXPECT_EQ(waitEventsOrInput(300), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
    EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 2);
}

// An event that is not waited for still wakes the waiter, which looks and
// sleeps on.
TEST_F(EventsOrInputTest, OtherEventsDoNotEndTheWait) {
    // This event is not among the five watched, so signalling it after 20 ms must not end the wait
    // before its 150 ms time-out.
    HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread signaller([other] {
        std::this_thread::sleep_for(milliseconds(20));
        SetEvent(other);
    });
    EXPECT_EQ(waitEventsOrInput(150), WAIT_TIMEOUT);
    signaller.join();
    CloseHandle(other);
}

TEST(SleepTest, PausesAtLeastTheTimeAsked) {
    const auto start = Clock::now();
    Sleep(50);
    EXPECT_GE(Clock::now() - start, milliseconds(50));
}

} // namespace
