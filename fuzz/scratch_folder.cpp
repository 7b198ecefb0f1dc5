/*
 * Makes uniquely named folders under /tmp and removes each one, with its contents, at exit.
 */
#include "fuzz/scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string>& made() {
    static std::vector<std::string> Folders;
    return Folders;
}

} // namespace

std::string scratchFolder(const char* name) {
    std::string path = std::string("/tmp/") + name + "-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
        std::abort();
    }
    // Only the first folder registers the exit hook, since the list never shrinks; removal errors
    // are ignored.
    if (made().empty()) {
        std::atexit([] {
            for (const std::string& folder : made()) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
    }
    made().push_back(path);
    return path;
}
