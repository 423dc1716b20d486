/*
 * Reads the command line: exactly one argument equal to "-auto", "--help" or "--version" selects
 * that command. Anything else opens the window, including no argument or extra arguments. The
 * version text comes from the SYLKE_VERSION macro, which the build must define.
 */
#include "app/command_line.h"

#include <cstring>

#ifndef SYLKE_VERSION
#error "SYLKE_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace sylke {

bool IsAutoMode(int argc, const char* const* argv) {
    // Checking argc first ensures argv[1] exists before strcmp reads it; "-auto" followed by more
    // arguments is not auto mode.
    return argc == 2 && std::strcmp(argv[1], "-auto") == 0;
}

Command ParseCommandLine(int argc, const char* const* argv) {
    if (IsAutoMode(argc, argv)) return Command::Auto;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Command::Help;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Command::Version;
    return Command::Window;
}

std::string UsageText() {
    return "Usage : sylke [-auto | --help | --version]\n"
           "  sylke            ouvre la fenêtre (il faut un affichage)\n"
           "  sylke -auto      compare la source et le miroir nommés dans ./sylke.ini, livre le\n"
           "                   rapport et sort : 0 concordant, 1 différent, 2 incident\n"
           "  sylke --help     cette aide\n"
           "  sylke --version  la version\n";
}

std::string VersionText() { return "sylke " SYLKE_VERSION "\n"; }

}  // namespace sylke
