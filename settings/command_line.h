#pragma once

#include <string>

namespace sylke {

// True exactly when the program got one argument and it is "-auto".
bool IsAutoMode(int argc, const char* const* argv);

// What the command line asks for: no argument is the window, one of the four words alone is
// that word ("--distant": the walk-only end of an ssh link). Anything else is Unknown, display or
// not: a mistyped -auto must not open a window that waits for someone to close it.
enum class Command { Window, Auto, Help, Version, Distant, Unknown };
Command ParseCommandLine(int argc, const char* const* argv);

// The first argument of an Unknown command line that is not understood: an unknown word, or
// the one that follows a word that stands alone.
std::string UnknownArgument(int argc, const char* const* argv);

// The answers of "--help" and "--version", each ending in a line end.
std::string UsageText();
std::string VersionText();

}  // namespace sylke
