// The saved position (resume.cpp): what is written comes back whole, a file
// is trusted only when its check line matches, every figure in it must
// stand where it can, and a new file replaces the old only once it is on
// the disc (written to a temporary, synced, renamed over it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/run_program.h"
#include "tools/zelvor-play/resume.h"

// What the program under test syncs and renames, seen by standing in for
// libc's fsync and rename in this test program (both go on to libc's).
namespace {
struct FileCall {
    std::string what; // "fsync" or "rename"
    std::string path; // the file synced, or the one renamed
    std::string to;
};
std::vector<FileCall> FileCalls;
bool Watching = false;

std::string pathOfDescriptor(int fd) {
    std::string link(4096, '\0');
    const ssize_t length =
        readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link.data(), link.size());
    link.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return link;
}
} // namespace

extern "C" int fsync(int fd) {
    if (Watching) {
        FileCalls.push_back({"fsync", pathOfDescriptor(fd), ""});
    }
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (Watching) {
        FileCalls.push_back({"rename", from, to});
    }
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

namespace {

namespace fs = std::filesystem;

constexpr const char* Identity = "0123456789abcdef-0000000000001000";

class Resume : public testing::Test {
  protected:
    void SetUp() override {
        home = makeTempDir();
        const char* const old = std::getenv("XDG_STATE_HOME");
        saved = old != nullptr ? old : "";
        hadOld = old != nullptr;
        setenv("XDG_STATE_HOME", home.c_str(), 1);
        path = positionFile(Identity);
        ASSERT_EQ(path, home + "/zelvor-play/" + Identity + ".position");
    }
    void TearDown() override {
        Watching = false;
        if (hadOld) {
            setenv("XDG_STATE_HOME", saved.c_str(), 1);
        } else {
            unsetenv("XDG_STATE_HOME");
        }
        fs::remove_all(home);
    }

    // A file as savePosition writes one: the lines given, then a check
    // line, valid or as given.
    void writeHandMade(const std::string& body, const std::string& check = "") {
        fs::create_directories(home + "/zelvor-play");
        std::ofstream(path, std::ios::binary)
            << body << "check " << (check.empty() ? checksumText(body) : check) << "\n";
    }

    static std::string body(const std::string& queue, const std::string& order,
                            const std::string& slot, const std::string& frame,
                            const std::string& shuffle = "0") {
        return std::string("zelvor-play position 1\nbundle ") + Identity + "\nqueue " + queue +
               "\norder " + order + "\nshuffle " + shuffle + "\nslot " + slot + "\nframe " + frame +
               "\n";
    }

    std::string home;
    std::string saved;
    bool hadOld = false;
    std::string path;
};

// The check value is FNV-1a 64 as 16 hex digits: the figures of its own
// description, so that files written by an earlier build stay readable.
TEST_F(Resume, TheCheckValueIsFnv1a64) {
    EXPECT_EQ(checksumText(""), "cbf29ce484222325");
    EXPECT_EQ(checksumText("a"), "af63dc4c8601ec8c");
}

// Everything saved comes back, the shuffle and an order that is not the
// queue's included.
TEST_F(Resume, WhatIsSavedComesBack) {
    for (const bool shuffle : {true, false}) {
        SCOPED_TRACE(shuffle ? "shuffled" : "in order");
        const SavedPosition position{{5, 0, 61, 5}, {2, 0, 3, 1}, shuffle, 3, 123457};
        std::string error;
        ASSERT_TRUE(savePosition(Identity, position, error)) << error;
        SavedPosition read;
        ASSERT_TRUE(loadPosition(Identity, read, error)) << error;
        EXPECT_EQ(read.queue, position.queue);
        EXPECT_EQ(read.order, position.order);
        EXPECT_EQ(read.shuffle, shuffle);
        EXPECT_EQ(read.slot, 3);
        EXPECT_EQ(read.frame, 123457);
    }
}

// Hand-made files whose check line is right: only figures that can stand
// are taken; and figures changed under the old check line are not.
TEST_F(Resume, OnlyAWholeFileWithFiguresThatStandIsTaken) {
    const std::string good = body("4 7 9", "2 0 1", "2", "5000");
    std::string changed = good;
    changed.replace(changed.find("frame 5000"), 10, "frame 6000");
    const struct {
        const char* name;
        std::string text;
        std::string check; // empty: the text's own
        bool taken;
    } cases[] = {
        {"a whole file", good, "", true},
        {"the last slot", body("4 7 9", "2 0 1", "2", "0"), "", true},
        {"a slot equal to the queue's length", body("4 7 9", "2 0 1", "3", "0"), "", false},
        {"a negative slot", body("4 7 9", "2 0 1", "-1", "0"), "", false},
        {"an order naming a position twice", body("4 7 9", "2 0 0", "0", "0"), "", false},
        {"an order naming a position past the queue", body("4 7 9", "3 0 1", "0", "0"), "", false},
        {"an order shorter than the queue", body("4 7 9", "0 1", "0", "0"), "", false},
        {"a track that does not exist", body("4 62 9", "0 1 2", "0", "0"), "", false},
        {"a negative frame", body("4 7 9", "0 1 2", "0", "-1"), "", false},
        {"a shuffle that is neither 0 nor 1", body("4 7 9", "0 1 2", "0", "0", "2"), "", false},
        {"a figure changed under the old check line", changed, checksumText(good), false},
        {"a check line cut short", good, checksumText(good).substr(0, 15), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeHandMade(c.text, c.check);
        SavedPosition read;
        read.frame = -7;
        std::string error;
        EXPECT_EQ(loadPosition(Identity, read, error), c.taken) << error;
        if (c.taken) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(read.queue, (std::vector<std::int32_t>{4, 7, 9}));
        } else {
            EXPECT_EQ(error, path + " is damaged");
            EXPECT_EQ(read.frame, -7) << "a refused file changed the position";
        }
    }
    SavedPosition read;
    std::string error;
    writeHandMade(good);
    ASSERT_TRUE(loadPosition(Identity, read, error)) << error;
    EXPECT_EQ(read.order, (std::vector<std::int32_t>{2, 0, 1}));
    EXPECT_EQ(read.slot, 2);
    EXPECT_EQ(read.frame, 5000);
}

// A new position is written to a temporary file, synced, and renamed over
// the old one: the old file is never written into (a link to it keeps the
// old text), and the rename comes after the sync of the file it renames.
TEST_F(Resume, ANewPositionReplacesTheOldOnlyOnceItIsOnTheDisc) {
    std::string error;
    ASSERT_TRUE(savePosition(Identity, {{1, 2}, {0, 1}, false, 0, 100}, error)) << error;
    const std::string link = home + "/old.position";
    fs::create_hard_link(path, link);
    std::ifstream oldStream(link, std::ios::binary);
    std::stringstream oldText;
    oldText << oldStream.rdbuf();

    FileCalls.clear();
    Watching = true;
    ASSERT_TRUE(savePosition(Identity, {{1, 2}, {0, 1}, false, 1, 200}, error)) << error;
    Watching = false;

    std::ifstream linked(link, std::ios::binary);
    std::stringstream linkedText;
    linkedText << linked.rdbuf();
    EXPECT_EQ(linkedText.str(), oldText.str()) << "the old file was written into";
    SavedPosition read;
    ASSERT_TRUE(loadPosition(Identity, read, error)) << error;
    EXPECT_EQ(read.frame, 200);

    std::size_t renamed = FileCalls.size();
    for (std::size_t i = 0; i < FileCalls.size(); ++i) {
        if (FileCalls[i].what == "rename" && FileCalls[i].to == path) {
            renamed = i;
        }
    }
    ASSERT_LT(renamed, FileCalls.size()) << "nothing was renamed over the position file";
    const std::string temporary = FileCalls[renamed].path;
    EXPECT_NE(temporary, path);
    EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(path).parent_path())
        << "a rename across folders need not be atomic";
    bool synced = false;
    for (std::size_t i = 0; i < renamed; ++i) {
        synced = synced || (FileCalls[i].what == "fsync" && FileCalls[i].path == temporary);
    }
    EXPECT_TRUE(synced) << "the new file was not synced before it was renamed into place";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
