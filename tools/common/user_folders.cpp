#include "tools/common/user_folders.h"

#include <cstdlib>

namespace {

bool absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// base/name without a doubled slash when base ends in one (HOME=/).
std::string joined(const std::string& base, const std::string& name) {
    return base.ends_with('/') ? base + name : base + "/" + name;
}

} // namespace

std::string userFolderFrom(UserFolder kind, const std::string& program, const char* xdgValue,
                           const char* home) {
    if (absolute(xdgValue)) {
        return joined(xdgValue, program);
    }
    if (absolute(home)) {
        const char* const fallback = kind == UserFolder::State ? ".local/state" : ".cache";
        return joined(joined(home, fallback), program);
    }
    return "";
}

std::string userFolder(UserFolder kind, const std::string& program) {
    const char* const variable = kind == UserFolder::State ? "XDG_STATE_HOME" : "XDG_CACHE_HOME";
    return userFolderFrom(kind, program, std::getenv(variable), std::getenv("HOME"));
}
