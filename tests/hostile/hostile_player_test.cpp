// Hostile bundles played by the built player into ALSA's null device at full
// speed: every one ends by itself, with status 0 or 1 and the message or the
// normal end of playback that its outcome calls for, and nothing on stderr
// (where the sanitizers of the asan build would report).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ostream>

#include "tests/hostile/hostile_bundles.h"
#include "tests/support/run_program.h"
#include "tests/support/suite_setup.h"

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

namespace {

// The size check comes first, so that text.size() - end.size() is never taken when end is longer
// and cannot wrap around.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The progress text of the call that found no block left, "N/N", then the
// driver's line feed.
bool endsWithPlaybackEnd(const std::string& out) {
    // Two six-wide numbers, the slash and the line feed make 14 characters; for example an output
    // ending "     3/     3\n" leaves exactly that tail, which %6d reads past its leading spaces
    // as index 3 and count 3.
    constexpr std::size_t Width = 6 + 1 + 6 + 1;
    if (out.size() < Width || out.back() != '\n') {
        return false;
    }
    // The two starting values differ, so an index and a count that were never read could not look
    // like a finished run.
    int index = -1;
    int count = -2;
    const std::string last = out.substr(out.size() - Width);
    // A count of at least 1 keeps "0/0" out; that ending belongs to the NoBlocks outcome, which
    // exits with status 1.
    return std::sscanf(last.c_str(), "%6d/%6d", &index, &count) == 2 && index == count &&
           count >= 1;
}

// The line feed that ends the progress line, then the block where the
// bundle ends.
bool endsWithBundleEnd(const std::string& out) {
    // The search starts one character before the last, so the final line feed itself is skipped
    // and the one that ends the progress line is found; an output shorter than two characters is
    // searched from 0.
    const std::size_t lineStart = out.rfind('\n', out.size() < 2 ? 0 : out.size() - 2);
    if (lineStart == std::string::npos || out.back() != '\n') {
        return false;
    }
    int block = -1;
    int count = -1;
    // Room for three characters and the terminator, matching %3s; for "The bundle ends inside
    // block 2 of 5...\n", %d stops at the first dot, giving block 2 and count 5, then dots holds
    // "...", and 0 <= 2 < 5 passes.
    char dots[4] = {};
    return std::sscanf(out.c_str() + lineStart + 1, "The bundle ends inside block %d of %d%3s",
                       &block, &count, dots) == 3 &&
           std::string(dots) == "..." && block >= 0 && block < count;
}

// Each outcome fixes both the exit status and the tail of stdout; only Plays expects status 0, and
// NoBlocks expects the progress text with no line feed after it.
bool endsAs(WalkOutcome outcome, const ProgramRun& run) {
    switch (outcome) {
    case WalkOutcome::Plays:
        return run.status == 0 && endsWithPlaybackEnd(run.out);
    case WalkOutcome::BundleEnds:
        return run.status == 1 && endsWithBundleEnd(run.out);
    case WalkOutcome::WrongMagic:
        return run.status == 1 && endsWith(run.out, "where X is your CDROM drive!\n");
    case WalkOutcome::HeaderCut:
        return run.status == 1 && endsWith(run.out, ": track header cut short!\n");
    case WalkOutcome::TableCut:
        return run.status == 1 && endsWith(run.out, ": block table cut short!\n");
    case WalkOutcome::TooManyBlocks:
        return run.status == 1 && endsWith(run.out, "Out of block slots!\n");
    case WalkOutcome::NoBlocks:
        return run.status == 1 && endsWith(run.out, "\b\b\b\b\b\b\b\b\b\b\b\b\b     0/     0");
    case WalkOutcome::NoDataTag:
        return run.status == 1 && endsWith(run.out, "No DATA chunk found.\n");
    }
    // Reached only for a value outside the listed outcomes, which then never matches.
    return false;
}

// Keeps at most the last 80 characters, with each backspace shown as '~', because printed
// backspaces would erase the text before them in the failure message.
std::string lastLine(const std::string& out) {
    const std::size_t from = out.size() > 80 ? out.size() - 80 : 0;
    std::string tail = out.substr(from);
    std::replace(tail.begin(), tail.end(), '\b', '~');
    return tail;
}

class HostilePlayer : public testing::Test {
  protected:
    // Runs once for the suite; a directory failure is kept as text, and SetUp then fails every
    // test with it while it is not empty.
    static void SetUpTestSuite() {
        SetUpError = suiteSetUpError([] { Directory = makeTempDir(); });
    }
    void SetUp() override { ASSERT_EQ(SetUpError, ""); }

    // Plays the image and checks how the run ended; returns its time.
    static double play(const std::string& name, const Bytes& image,
                       const std::vector<WalkOutcome>& allowed) {
        // Every play writes to the same file name in the suite's directory, so the cases depend on
        // running one after another.
        const std::string bundle = Directory + "/zelvormusic.bun";
        writeFile(bundle, image);
        // Only the player run is timed; writing the image comes before the clock starts.
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun run =
            runProgram(ZELVOR_PLAYER, {bundle, "0"},
                       {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF}, ZELVOR_HOSTILE_TIMEOUT});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(run.timedOut) << name;
        EXPECT_TRUE(run.status == 0 || run.status == 1) << name << ": status " << run.status;
        EXPECT_TRUE(run.err.empty()) << name << ":\n" << run.err;
        // A run passes if it ends as any one of the allowed outcomes, since some images may end in
        // more than one way.
        EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(),
                                [&run](WalkOutcome outcome) { return endsAs(outcome, run); }))
            << name << ": status " << run.status << ", output ends \"" << lastLine(run.out) << "\"";
        // Runs over a second are printed even when they pass, so that slow cases show up in the
        // log.
        if (seconds > 1.0) {
            std::printf("%s took %.2f s\n", name.c_str(), seconds);
        }
        return seconds;
    }

    static std::string SetUpError;
    static std::string Directory;
};

std::string HostilePlayer::SetUpError;
std::string HostilePlayer::Directory;

// The parameterised cases share play and the suite's directory with the plain tests.
class HostilePlayerCases : public HostilePlayer, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePlayerCases, EndsWithItsMessageOrPlaysToTheEnd) {
    play(GetParam().name, GetParam().image, GetParam().allowed);
}

// gtest accepts only letters, digits and underscores in a test name, so every other character
// becomes '_': "cut at 5" gives "cut_at_5"; the unsigned char parameter keeps std::isalnum away
// from negative values.
std::string caseName(const testing::TestParamInfo<HostileCase>& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](unsigned char ch) { return std::isalnum(ch) == 0; }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostilePlayerCases, testing::ValuesIn(hostileCases()), caseName);

// Every prefix length from 0 to the whole size is played, size + 1 runs in all, each expected to
// end in the single outcome outcomeOfSmallBundleCut gives for that length.
TEST_F(HostilePlayer, SmallBundleCutAtEveryByte) {
    const Bytes whole = smallValidBundle();
    double slowest = 0;
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        slowest = std::max(slowest, play("cut at " + std::to_string(length), cut,
                                         {outcomeOfSmallBundleCut(length)}));
        // HasFailure is true after any failed expectation in this test, so the loop stops at the
        // first bad cut instead of repeating failures for every longer one.
        if (HasFailure()) {
            break;
        }
    }
    std::printf("slowest of %zu cuts: %.3f s\n", whole.size() + 1, slowest);
}

// The whole image must play first; the cuts then fall just inside the first block, 20 bytes into
// it, one byte before and two bytes into the second block, at the middle and one byte short of the
// end, each with the outcomes outcomesOfEncodedCut allows.
TEST_F(HostilePlayer, EncodedBundleCutInsideItsBlocks) {
    const EncodedBundle bundle = encodedBundle();
    play("whole", bundle.image, {WalkOutcome::Plays});
    const std::size_t size = bundle.image.size();
    for (const std::size_t length :
         {bundle.firstBlockOffset + 1, bundle.firstBlockOffset + 20, bundle.secondBlockOffset - 1,
          bundle.secondBlockOffset + 2, size / 2, size - 1}) {
        const Bytes cut(bundle.image.begin(),
                        bundle.image.begin() + static_cast<std::ptrdiff_t>(length));
        play("cut at " + std::to_string(length), cut, outcomesOfEncodedCut(bundle, length));
    }
}

} // namespace
