/*
 * Turns the arguments into one command and gives the texts of --help and --version.
 * ParseCommandLine and UnknownArgument both ask Word, so they agree on the known words. The build
 * stops unless SYLKE_VERSION is defined.
 */
#include "settings/command_line.h"

#include <cstring>
#include <optional>

#ifndef SYLKE_VERSION
#error "SYLKE_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace sylke {

bool IsAutoMode(int argc, const char* const* argv) {
    return argc == 2 && std::strcmp(argv[1], "-auto") == 0;
}

namespace {

std::optional<Command> Word(const char* argument) {
    if (std::strcmp(argument, "-auto") == 0) return Command::Auto;
    if (std::strcmp(argument, "--help") == 0) return Command::Help;
    if (std::strcmp(argument, "--version") == 0) return Command::Version;
    if (std::strcmp(argument, "--distant") == 0) return Command::Distant;
    return std::nullopt;
}

}  // namespace

Command ParseCommandLine(int argc, const char* const* argv) {
    if (argc <= 1) return Command::Window;
    const std::optional<Command> word = Word(argv[1]);
    // A known word counts only when it stands alone, so "-auto x" (argc 3) is Unknown.
    return word && argc == 2 ? *word : Command::Unknown;
}

std::string UnknownArgument(int argc, const char* const* argv) {
    if (argc <= 1) return {};
    // For "sylke -auto x" the known word has something after it, so "x" is returned; for "sylke
    // -a" the answer is "-a".
    if (!Word(argv[1]) || argc == 2) return argv[1];
    return argv[2];
}

std::string UsageText() {
    return "Usage : sylke [-auto | --help | --version | --distant]\n"
           "  sylke            ouvre la fenêtre (il faut un affichage)\n"
           "  sylke -auto      compare la source et le miroir nommés dans ./sylke.ini, livre le\n"
           "                   rapport et sort : 0 concordant, 1 différent, 2 incident\n"
           "  sylke --help     cette aide\n"
           "  sylke --version  la version\n"
           "  sylke --distant  parcourt, pour un sylke qui l'appelle par ssh, le dossier que sa\n"
           "                   requête nomme sur l'entrée standard (aucun autre réglage)\n";
}

// SYLKE_VERSION is joined to the literals at compile time, so it must itself be a string literal.
std::string VersionText() { return "sylke " SYLKE_VERSION "\n"; }

}  // namespace sylke
