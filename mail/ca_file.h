#pragma once

#include <string>

namespace sylke {

// A file of trusted authorities is read before any connection: empty when it holds at
// least one PEM certificate, otherwise why not (missing, unreadable, not a file, no PEM
// certificate), naming the file.
std::string CheckCaFile(const std::string& path);

}  // namespace sylke
