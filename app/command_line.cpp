#include "app/command_line.h"

#include <cstring>

namespace sylke {

bool IsAutoMode(int argc, const char* const* argv) {
    return argc == 2 && std::strcmp(argv[1], "-auto") == 0;
}

}  // namespace sylke
