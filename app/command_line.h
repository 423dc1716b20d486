#pragma once

#include <string>

namespace sylke {

// True exactly when the program got one argument and it is "-auto".
bool IsAutoMode(int argc, const char* const* argv);

// What the command line asks for. Anything but the three words is the window, as it always
// was; without a display it gets the usage instead.
enum class Command { Window, Auto, Help, Version };
Command ParseCommandLine(int argc, const char* const* argv);

// The answers of "--help" and "--version", each ending in a line end.
std::string UsageText();
std::string VersionText();

}  // namespace sylke
