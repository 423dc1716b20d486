#pragma once

#include <cstddef>
#include <string>

namespace sylke {

// No list of authorities comes near this; a bigger file is not one.
inline constexpr std::size_t kMaxCaFileSize = 1024 * 1024;

// A file of trusted authorities, read once before any connection so that the handshake
// trusts exactly what was checked.
struct CaFile {
    std::string pem;    // the file's text, holding at least one PEM certificate
    std::string error;  // otherwise why not, naming the file: empty when pem is good
};

// Opens without blocking (a FIFO or a device named by mistake must not hold the run) and
// reads only a regular file of at most kMaxCaFileSize bytes.
CaFile ReadCaFile(const std::string& path);

}  // namespace sylke
