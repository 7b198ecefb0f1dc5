/*
 * Runs a suite's one-time set-up and turns whatever it throws into a message, empty when it
 * returned.
 */
#include "tests/support/suite_setup.h"

#include <exception>

std::string suiteSetUpError(const std::function<void()>& setUp) {
    try {
        setUp();
    } catch (const std::exception& error) {
        return std::string("the suite's set-up failed: ") + error.what();
    } catch (...) {
        return "the suite's set-up failed with an exception that is no std::exception";
    }
    return "";
}
