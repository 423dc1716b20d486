#pragma once

#include <string_view>

namespace sylke {

// The mail client's diagnostics go to standard output, never to the user.
void WriteDiagnostic(std::string_view text);

// "Socket send error: <error>\r\n"
void WriteSendError(int error);

}  // namespace sylke
