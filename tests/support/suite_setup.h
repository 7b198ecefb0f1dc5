#pragma once
// A test suite's one-time set-up (a bundle to write, an export to run) that
// throws must fail the suite's tests. Left to Google Test, an exception out
// of SetUpTestSuite marks every test of the suite skipped, and ctest counts
// them as skipped in a run that passed. The suite keeps what this returns,
// and each test's SetUp asserts that it is empty.
#include <functional>
#include <string>

// Runs setUp; "" when it returned, else what it threw.
std::string suiteSetUpError(const std::function<void()>& setUp);
