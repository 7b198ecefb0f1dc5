#include "bundle/catalogue.h"
#include "driver/track_list.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

#include "tests/support/run_program.h"

namespace {

// What a table of rows can get wrong, checked without a second copy of it:
// the numbering, the offsets, the titles, and what the player prints.

TEST(Catalogue, NumbersCountTheVisibleRowsInOrder) {
    EXPECT_EQ(visibleCount(), 62);
    std::int32_t hidden = 0;
    for (const TrackEntry& row : TrackCatalogue) {
        EXPECT_TRUE(row.hidden == 0 || row.hidden == 1) << row.title;
        hidden += row.hidden != 0 ? 1 : 0;
    }
    EXPECT_EQ(hidden, 22);
    // Every number names a visible row, each a later one than the number
    // before, and together they name every visible row.
    const TrackEntry* previous = nullptr;
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        const TrackEntry& row = rowForNumber(number);
        EXPECT_EQ(row.hidden, 0u) << "number " << number;
        if (previous != nullptr) {
            EXPECT_GT(&row, previous) << "number " << number;
        }
        previous = &row;
    }
    EXPECT_EQ(previous, &TrackCatalogue.back()) << "number 61 is not the last row";
}

// A track needs room at its offset for its header and at least one table
// entry (16 bytes each) before the next one begins, and the bundle lies on
// a CD-ROM: every offset below 650 MiB.
TEST(Catalogue, OffsetsRiseStrictlyInsideTheBundle) {
    constexpr std::uint32_t HeaderAndOneEntry = 32;
    constexpr std::uint32_t CdRomBytes = 650u * 1024 * 1024;
    EXPECT_GT(TrackCatalogue.front().streamOffset, 0u);
    for (std::size_t row = 1; row < TrackCatalogue.size(); ++row) {
        EXPECT_GE(TrackCatalogue[row].streamOffset,
                  TrackCatalogue[row - 1].streamOffset + HeaderAndOneEntry)
            << "row " << row;
    }
    EXPECT_LT(TrackCatalogue.back().streamOffset, CdRomBytes);
}

TEST(Catalogue, NumbersSkipHiddenRows) {
    const struct {
        int number;
        std::size_t row;
    } cases[] = {{0, 0},   {4, 4},   {5, 6},   {15, 17}, {16, 20}, {29, 38},
                 {30, 41}, {41, 52}, {42, 59}, {43, 65}, {61, 83}};
    for (const auto& c : cases) {
        EXPECT_EQ(&rowForNumber(c.number), &TrackCatalogue[c.row]) << "number " << c.number;
    }
}

TEST(Catalogue, TitlesAreShortAndGroupedByArea) {
    std::set<std::string> titles;
    std::string previousArea;
    std::set<std::string> areasSeen;
    for (const TrackEntry& row : TrackCatalogue) {
        const std::string title = row.title;
        // The list pads each title to 21 columns: one byte, one column.
        EXPECT_LE(title.size(), 21u) << title;
        EXPECT_TRUE(std::all_of(title.begin(), title.end(), [](char c) {
            return c >= 0x20 && c < 0x7F;
        })) << title;
        EXPECT_TRUE(titles.insert(title).second) << "duplicate title " << title;
        const std::string area = title.substr(0, title.find(' '));
        const std::string detail = title.substr(area.size());
        const bool parenthesised =
            detail.size() > 3 && detail.starts_with(" (") && detail.ends_with(")");
        const bool digit = detail.size() == 2 && detail[0] == ' ' && std::isdigit(detail[1]) != 0;
        EXPECT_TRUE(parenthesised || digit) << title;
        if (area != previousArea) {
            EXPECT_TRUE(areasSeen.insert(area).second) << "area " << area << " is split";
            EXPECT_LT(previousArea, area) << "areas out of alphabetical order";
            previousArea = area;
        }
    }
}

TEST(Catalogue, ListShowsThreeEntriesALineWithoutFinalLineFeed) {
    testing::internal::CaptureStdout();
    printTrackList();
    const std::string list = testing::internal::GetCapturedStdout();

    ASSERT_FALSE(list.empty());
    EXPECT_NE(list.back(), '\n');
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = list.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(list.substr(start, end - start));
    }
    lines.push_back(list.substr(start));
    ASSERT_EQ(lines.size(), 21u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(lines[i].size(), 78u) << "line " << i;
    }
    EXPECT_EQ(lines.back().size(), 52u);
    EXPECT_EQ(lines.front().substr(0, 4), " 0. ");
    EXPECT_EQ(lines.front().substr(26, 4), " 1. ");
    EXPECT_EQ(lines.front().substr(52, 4), " 2. ");
    EXPECT_EQ(lines.back().substr(0, 4), "60. ");
    EXPECT_EQ(lines.back().substr(26, 4), "61. ");
    // "%2d. %-21s ": the title padded to 21 columns and one space after it.
    EXPECT_EQ(lines.front().substr(4, 22),
              std::string(TrackCatalogue[0].title) +
                  std::string(22 - std::strlen(TrackCatalogue[0].title), ' '));
}

// The list the player prints without a track: each number with the title of
// the row that number plays, and a few rows a user knows by name.
TEST(Catalogue, ThePlayersListNamesTheRowEachNumberPlays) {
    const ProgramRun run = runProgram(ZELVOR_PLAYER, {});
    ASSERT_EQ(run.status, 0);
    // Entries of 26 columns, "%2d. %-21s ", three to a line after the banner.
    std::map<int, std::string> listed;
    std::size_t lineStart = 0;
    for (int line = 0; lineStart < run.out.size(); ++line) {
        std::size_t lineEnd = run.out.find('\n', lineStart);
        lineEnd = lineEnd == std::string::npos ? run.out.size() : lineEnd;
        const std::string text = run.out.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line < 3) {
            continue; // the banner
        }
        for (std::size_t at = 0; at + 26 <= text.size(); at += 26) {
            const std::string entry = text.substr(at, 26);
            ASSERT_EQ(entry.substr(2, 2), ". ") << entry;
            std::string title = entry.substr(4, 21);
            title.erase(title.find_last_not_of(' ') + 1);
            listed[std::stoi(entry.substr(0, 2))] = title;
        }
    }
    ASSERT_EQ(listed.size(), 62u) << run.out;
    for (const auto& [number, title] : listed) {
        EXPECT_EQ(title, rowForNumber(number).title) << "number " << number;
    }
    EXPECT_EQ(listed[0], "Abbey (Cloister)");
    EXPECT_EQ(listed[5], "Bazaar (Morning)");
    EXPECT_EQ(listed[61], "Village 3");
}

} // namespace
