#pragma once
// The user's folders for what a program keeps between runs, as the XDG Base
// Directory rules name them.
#include <string>

enum class UserFolder {
    State, // $XDG_STATE_HOME, else ~/.local/state: what a run leaves for the next
    Cache, // $XDG_CACHE_HOME, else ~/.cache: what can be worked out again
};

// The folder of kind for program ("<base>/<program>"): the base from its XDG
// variable when that holds an absolute path (a relative or empty value is
// ignored, as the rules say), else from HOME when that is absolute; "" when
// neither is. The folder need not exist. On Windows the base is the XDG
// variable's when it names a folder, else %LOCALAPPDATA%.
std::string userFolder(UserFolder kind, const std::string& program);
// The same from the variables' values (nullptr for one not set), for the
// caller that has them already.
std::string userFolderFrom(UserFolder kind, const std::string& program, const char* xdgValue,
                           const char* home);
