#pragma once

namespace sylke {

// True exactly when the program got one argument and it is "-auto".
bool IsAutoMode(int argc, const char* const* argv);

}  // namespace sylke
