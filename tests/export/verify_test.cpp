// zelvor-export verify against a table of damaged bundles and intact ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "bundle/catalogue.h"
#include "tests/export/export_support.h"

namespace {

// File offset at which every image built here puts the first row's track; the bytes before it stay
// zero, and storedSizeField and the encoded-cut arithmetic below both add onto it.
constexpr std::uint32_t FirstTrackOffset = 0x20;
// Expected start of verify's line for row 0; the loop at the end appends "ok" or "DAMAGED" to it.
const std::string FirstTrack = " 0  Abbey (Cloister)       ";

// Builds a raw track of `blocks` blocks of 8192 bytes, each seeded with i + 1 so that no two are
// alike, all of codec 0, with the tag put into block 0 at offset `tag`.
Bytes rawTrack(std::size_t blocks, std::size_t tag = 100) {
    std::vector<TestBlock> stored;
    for (std::size_t i = 0; i < blocks; ++i) {
        stored.push_back({patterned(8192, static_cast<std::uint32_t>(i + 1)), 0});
    }
    // Guards rawTrack(0): without it, stored[0] would index an empty vector.
    if (!stored.empty()) {
        putTag(stored[0].stored, tag);
    }
    return trackBytes(stored);
}

// Bundle image with the track's bytes at the first row.
Bytes atFirstRow(const Bytes& track) {
    // The image is zero-filled, so a track of 64 bytes gives a 96-byte image whose first 32 bytes
    // are zero.
    Bytes image(FirstTrackOffset + track.size(), 0);
    std::copy(track.begin(), track.end(), image.begin() + FirstTrackOffset);
    return image;
}

// Overwrites four bytes big-endian at `at`; std::copy does no bounds check, so at + 4 must lie
// within the image.
void setField(Bytes& image, std::size_t at, std::uint32_t value) {
    Bytes field;
    appendBigEndian32(field, value);
    std::copy(field.begin(), field.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// Position of a table entry's stored size in an image made by atFirstRow.
std::size_t storedSizeField(std::size_t block) {
    // The track has a 16-byte header and 16-byte entries, each holding offset, stored size and
    // codec in that order. The stored size is the entry's second word, so block 2 gives 32 + 16 +
    // 32 + 4 = 84.
    return FirstTrackOffset + 16 + 16 * block + 4;
}

// Each test gets a fresh temporary directory, and TearDown removes it with the bundle inside.
class Verify : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        bundle = directory + "/zelvormusic.bun";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::string directory;
    std::string bundle;
};

TEST_F(Verify, FindsEachDamageOfTheFirstTrackAndPassesIntactOnes) {
    // The intact encoded track, kept so that later cases can damage copies of it.
    const Bytes piece = atFirstRow(encodedPiece(21, 3.0));
    struct Case {
        const char* name;
        Bytes image;
        // An empty list means the expected line is "ok" and the exit status is 0.
        std::vector<std::string> problems; // none: intact
    };
    std::vector<Case> cases;
    cases.push_back({"intact raw track", atFirstRow(rawTrack(3)), {}});
    cases.push_back({"intact encoded piece", piece, {}});
    cases.push_back({"bundle ends before the track",
                     Bytes(FirstTrackOffset, 0),
                     {"no track: the bundle ends, or holds zeros, where its header should begin"}});
    cases.push_back({"zeros where the track should be",
                     Bytes(FirstTrackOffset + 64, 0),
                     {"no track: the bundle ends, or holds zeros, where its header should begin"}});
    {
        Bytes image = atFirstRow(rawTrack(2));
        // Replaces the first magic byte; 0x58 is 'X', so the report shows X followed by the three
        // intact bytes.
        image[FirstTrackOffset] = 'X';
        cases.push_back(
            {"wrong magic", image, {"wrong header: the bytes 58 4f 4d 50 instead of \"COMP\""}});
    }
    {
        Bytes image = atFirstRow(rawTrack(2));
        // Keeps 10 of the header's 16 bytes.
        image.resize(FirstTrackOffset + 10);
        cases.push_back(
            {"header cut", image, {"track header cut short: the bundle ends inside it"}});
    }
    {
        Bytes image = atFirstRow(rawTrack(3));
        // Keeps the header, one whole entry and 8 bytes of the second of three entries.
        image.resize(FirstTrackOffset + 16 + 16 + 8);
        cases.push_back({"table cut", image, {"block table cut short: the bundle ends inside it"}});
    }
    // Default TestBlocks give 4097 entries, one past the 4096-block limit.
    cases.push_back({"4097 blocks",
                     atFirstRow(trackBytes(std::vector<TestBlock>(4097))),
                     {"too many blocks: more than 4096"}});
    {
        Bytes image = atFirstRow(rawTrack(4));
        // storedSizeField(2) + 4 is block 2's codec word.
        setField(image, storedSizeField(2) + 4, 7); // block 2's codec
        cases.push_back(
            {"an entry of codec 7", image, {"1 table entry of an unknown codec dropped"}});
    }
    cases.push_back({"no blocks", atFirstRow(trackBytes({})), {"no blocks"}});
    {
        Bytes image = atFirstRow(trackBytes({{patterned(8192, 22), 0}, {patterned(8192, 23), 0}}));
        // FirstTrackOffset + 16 + 8 is block 0's codec word. With block 0 dropped, block 1 is
        // first, and neither block had a tag put into it.
        setField(image, FirstTrackOffset + 16 + 8, 7); // and block 0 dropped as well
        cases.push_back({"no DATA tag, and a dropped entry",
                         image,
                         {"1 table entry of an unknown codec dropped",
                          "missing \"DATA\": the first block holds no \"DATA\" tag"}});
    }
    {
        Bytes image = piece;
        // Shrinks four stored sizes to 20 bytes; the report groups the block numbers as "2, 5-7".
        for (const std::size_t block : {2, 5, 6, 7}) {
            setField(image, storedSizeField(block), 20);
        }
        // The LZ stage goes on over the zeros after the cut and expands too far.
        cases.push_back({"encoded blocks whose stored stream runs out",
                         image,
                         {"blocks 2, 5-7 damaged: the stored stream runs out or expands past the "
                          "buffers",
                          "blocks 2, 5-7 result cut: decodes to more than 8192 bytes"}});
    }
    {
        Bytes first = patterned(8192, 29);
        putTag(first, 0);
        // Block 1 holds plain patterned bytes but is declared codec 10, so decoding them runs past
        // 8192.
        cases.push_back({"raw bytes decoded as codec 10",
                         atFirstRow(trackBytes({{first, 0}, {patterned(8192, 30), 10}})),
                         {"block 1 result cut: decodes to more than 8192 bytes"}});
    }
    {
        Bytes image = atFirstRow(rawTrack(3));
        // Drops the last 100 bytes, which lie inside block 2 of 3.
        image.resize(image.size() - 100);
        cases.push_back({"bundle ends inside the last block",
                         image,
                         {"block 2 cut short: the bundle ends inside the block"}});
    }
    {
        // Cut just after block 1: blocks 2 and 3 lie wholly past the end, so
        // nothing of them was read and there is nothing else to say of them.
        Bytes image = atFirstRow(rawTrack(4));
        // Removes two whole blocks' worth of bytes, blocks 2 and 3.
        image.resize(image.size() - 2 * 8192);
        cases.push_back({"bundle ends before the last two blocks",
                         image,
                         {"blocks 2-3 missing: the bundle ends before them"}});
        // Appends 8192 zero bytes, so block 2 is present again as zeros and only block 3 is
        // missing.
        image.resize(image.size() + 8192);
        cases.push_back({"bundle ends before the last block",
                         image,
                         {"block 3 missing: the bundle ends before it"}});
        // Cutting 100 more bytes ends the file inside block 2, and block 3 is still past the end.
        image.resize(image.size() - 100);
        cases.push_back({"bundle ends inside one block, before the next",
                         image,
                         {"block 2 cut short: the bundle ends inside the block",
                          "block 3 missing: the bundle ends before it"}});
    }
    {
        // An encoded track cut half-way into its third block from the end:
        // that block is cut short (its decode over the bytes not there says
        // nothing more) and the two after it are missing.
        Bytes image = piece;
        // Reads a big-endian 32-bit field at an absolute image position.
        const auto field = [&](std::size_t at) {
            return std::uint32_t{image[at]} << 24 | std::uint32_t{image[at + 1]} << 16 |
                   std::uint32_t{image[at + 2]} << 8 | std::uint32_t{image[at + 3]};
        };
        // The header's second word holds the block count.
        const std::uint32_t count = field(FirstTrackOffset + 4);
        ASSERT_GE(count, 4u);
        // Third block from the end: a count of 10 cuts block 7 and leaves blocks 8-9 missing.
        const std::size_t cut = count - 3;
        // storedSizeField(cut) - 4 is the entry's offset, relative to the track header. The new
        // length ends halfway through that block's stored bytes.
        image.resize(FirstTrackOffset + field(storedSizeField(cut) - 4) +
                     field(storedSizeField(cut)) / 2);
        cases.push_back({"an encoded track cut inside one block, before two more",
                         image,
                         {"block " + std::to_string(cut) +
                              " cut short: the bundle ends inside "
                              "the block",
                          "blocks " + std::to_string(cut + 1) + "-" + std::to_string(cut + 2) +
                              " missing: the bundle ends before them"}});
    }
    {
        // The block is far larger than the input buffer, so it draws two problems, one for the
        // stored size and one for the result.
        Bytes big = patterned(200000, 24);
        Bytes first = patterned(8192, 25);
        putTag(first, 0);
        cases.push_back({"a raw block larger than the input buffer",
                         atFirstRow(trackBytes({{first, 0}, {big, 0}, {first, 0}})),
                         {"block 1 stored size cut: larger than the block input buffer",
                          "block 1 result cut: decodes to more than 8192 bytes"}});
    }
    {
        Bytes first = patterned(8192, 26);
        putTag(first, 0);
        // Only block 2 exceeds 8192 bytes; blocks 0 and 1 are the same tagged 8192 bytes.
        cases.push_back({"a raw block of 9000 bytes",
                         atFirstRow(trackBytes({{first, 0}, {first, 0}, {patterned(9000, 27), 0}})),
                         {"block 2 result cut: decodes to more than 8192 bytes"}});
    }

    // Every case rewrites the same bundle file and verifies row 0 alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(bundle, c.image);
        const ProgramRun run = runExporter({"verify", bundle, "0"});
        // Each problem follows on its own line, indented by six spaces.
        std::string expected = FirstTrack + (c.problems.empty() ? "ok\n" : "DAMAGED\n");
        for (const std::string& problem : c.problems) {
            expected += "      " + problem + "\n";
        }
        expected += c.problems.empty() ? "1 checked, 0 damaged\n" : "1 checked, 1 damaged\n";
        EXPECT_EQ(run.out, expected);
        // A damaged track makes verify exit with 1, and nothing is ever written to stderr.
        EXPECT_EQ(run.status, c.problems.empty() ? 0 : 1);
        EXPECT_EQ(run.err, "");
    }
}

// Runs verify over all 84 catalogue rows, with hidden rows filled or left out.
TEST_F(Verify, HiddenRowsAreCheckedWhenTheyHoldATrack) {
    const Bytes piece = encodedPiece(28, 2.0);
    Bytes wrongMagic = piece;
    // Changes the second magic byte, which the report shows as 43 51.
    wrongMagic[1] = 'Q';
    const struct {
        const char* name;
        // When false, hidden rows get no track at all, and the summary counts them separately.
        bool hiddenFilled;
        std::vector<std::pair<std::int32_t, Bytes>> replaced;
        int status;
        std::string summary;
        std::string shows;
    } cases[] = {
        {"every row intact",
         true,
         {},
         0,
         "84 checked, 0 damaged\n",
         " -  Abbey 3                ok (hidden row 5)\n"},
        {"hidden rows empty",
         false,
         {},
         0,
         "84 checked, 0 damaged, 22 hidden rows without a track\n",
         " -  Abbey 3                no track (hidden row 5)\n"},
        {"a hidden row damaged",
         true,
         {{5, wrongMagic}},
         1,
         "84 checked, 1 damaged\n",
         " -  Abbey 3                DAMAGED (hidden row 5)\n"
         "      wrong header: the bytes 43 51 4d 50 instead of \"COMP\"\n"},
        {"a visible row missing",
         false,
         {{83, {}}},
         1,
         "84 checked, 1 damaged, 22 hidden rows without a track\n",
         "61  Village 3              DAMAGED\n"
         "      no track: the bundle ends, or holds zeros, where its header should begin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::int32_t, Bytes>> rows;
        for (std::int32_t row = 0; row < 84; ++row) {
            const bool hidden = TrackCatalogue[static_cast<std::size_t>(row)].hidden != 0;
            if (hidden && !c.hiddenFilled) {
                continue;
            }
            rows.emplace_back(row, piece);
        }
        // A replacement only takes effect where the row was written; a row skipped as hidden stays
        // absent. Row 83 is replaced with empty bytes.
        for (const auto& [row, bytes] : c.replaced) {
            for (auto& [at, track] : rows) {
                if (at == row) {
                    track = bytes;
                }
            }
        }
        writeRows(bundle, rows);
        // With no row argument, verify checks every row.
        const ProgramRun run = runExporter({"verify", bundle});
        EXPECT_EQ(run.status, c.status);
        // Guards substr, which would otherwise be given an underflowed start.
        ASSERT_GE(run.out.size(), c.summary.size());
        EXPECT_EQ(run.out.substr(run.out.size() - c.summary.size()), c.summary);
        // The row's line may appear anywhere in the output; on failure the whole output is
        // printed.
        EXPECT_NE(run.out.find(c.shows), std::string::npos) << run.out;
    }
}

} // namespace
