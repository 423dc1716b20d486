#include "app/abnormal_end.h"
#include "app/sylke_app.h"
#include "settings/command_line.h"

namespace {

// The shared libraries' own initialisers run before main and allocate too (Qt's do): memory
// that runs out there ends the run as trouble, as it does anywhere else, not as an abort. The
// program's pre-initialisers run before theirs, and are handed the program's arguments.
void EndAbnormalStartsAsTrouble(int argc, char** argv, char** /*environment*/) {
    sylke::EndAbnormalRunsAsTrouble(sylke::ParseCommandLine(argc, argv) == sylke::Command::Auto);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*endAbnormalStartsAsTrouble)(
    int, char**, char**) = EndAbnormalStartsAsTrouble;

}  // namespace

int main(int argc, char** argv) {
    sylke::MainHasBegun();
    sylke::CSylkeApp app(argc, argv);
    return app.Run();
}
