/*
 * Writes diagnostics to standard output, flushing at once so that each appears immediately even
 * when output is buffered.
 */
#include "mail/diagnostic.h"

#include <cstdio>
#include <string>

namespace sylke {

void WriteDiagnostic(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void WriteSendError(int error) {
    WriteDiagnostic("Socket send error: " + std::to_string(error) + "\r\n");
}

}  // namespace sylke
