#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace sylke {

// RFC 5322 date in UTC with English names: "Sat, 12 Dec 2026 15:20:05 +0000".
std::string MailDate(std::time_t when);

// "<time.pid.random@host>": unique per mail, some providers refuse mail without one.
std::string MakeMessageId(std::time_t when, std::string_view hostName);

// The local host name as a Message-ID may carry it; "localhost" when there is none.
std::string LocalHostName();

// True when the text holds a byte that would end a header line or a command.
bool HasLineBreak(std::string_view text);

}  // namespace sylke
