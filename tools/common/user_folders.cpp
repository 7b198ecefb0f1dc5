#include "tools/common/user_folders.h"

#include <cstdlib>

#ifdef _WIN32
#include "platform/file_commit.h"
#include "platform/utf8.h"
#endif

namespace {

bool absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

#ifdef _WIN32
// A variable of the environment as UTF-8 (the user's name in it may lie
// outside the code page); "" when it is not set.
std::string environmentText(const wchar_t* name) {
    const wchar_t* const value = _wgetenv(name);
    return value == nullptr ? "" : utf8OfWide(value);
}

// A path from a root (C:\..., \\server\..., /...), not one relative to a
// folder or a drive's current folder (C:x).
bool fromRoot(const std::string& path) {
    return !path.empty() && pathOf(path).has_root_directory();
}
#endif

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
#ifdef _WIN32
    // Windows keeps both under the user's own application data, which is
    // not carried to other machines (%LOCALAPPDATA%), unless the XDG
    // variable names a folder, as it may for a user of both systems.
    const std::string xdg =
        environmentText(kind == UserFolder::State ? L"XDG_STATE_HOME" : L"XDG_CACHE_HOME");
    if (fromRoot(xdg)) {
        return pathIn(xdg, program);
    }
    const std::string local = environmentText(L"LOCALAPPDATA");
    return fromRoot(local) ? pathIn(local, program) : "";
#else
    const char* const variable = kind == UserFolder::State ? "XDG_STATE_HOME" : "XDG_CACHE_HOME";
    return userFolderFrom(kind, program, std::getenv(variable), std::getenv("HOME"));
#endif
}
