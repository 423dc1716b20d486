#pragma once

#include <string>

namespace sylke {

// How a folder given as ssh://[user@]host[:port]/path is reached: the OpenSSH client command
// (words split at blanks, BatchMode=yes always added) and the program run at the other end.
struct RemoteOptions {
    std::string sshCommand = "ssh";       // ssh=
    std::string remoteProgram = "sylke";  // sylke_distant=
    bool operator==(const RemoteOptions&) const = default;
};

}  // namespace sylke
