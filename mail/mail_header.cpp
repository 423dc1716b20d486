/*
 * Builds Date and Message-ID header values and tells whether a text holds a byte that ends a line;
 * the functions are independent and keep no state.
 */
#include "mail/mail_header.h"

#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <random>

namespace sylke {

namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsIdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

std::string MailDate(std::time_t when) {
    std::tm utc{};
    if (::gmtime_r(&when, &utc) == nullptr) {
        return {};
    }
    char text[64];
    // The modulo keeps both table lookups in range whatever gmtime_r yields; the zone is fixed at
    // "+0000" because the time is UTC.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                  kDays[static_cast<std::size_t>(utc.tm_wday) % kDays.size()], utc.tm_mday,
                  kMonths[static_cast<std::size_t>(utc.tm_mon) % kMonths.size()],
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string MakeMessageId(std::time_t when, std::string_view hostName) {
    std::string host;
    for (const char c : hostName) {
        if (IsIdCharacter(c)) {
            host += c;
        }
    }
    // Only letters, digits, "-", "." and "_" survive and edge dots go, so "[mail.x.fr.]" becomes
    // "mail.x.fr"; an empty result falls back to "localhost".
    while (!host.empty() && host.front() == '.') {
        host.erase(0, 1);
    }
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    if (host.empty()) {
        host = "localhost";
    }
    std::random_device source;
    // Two draws fill the upper and lower 32 bits, printed as 16 hex digits after the time and the
    // process id.
    const std::uint64_t random = (std::uint64_t{source()} << 32) | source();
    char text[96];
    std::snprintf(text, sizeof text, "%" PRIdMAX ".%ld.%016" PRIx64,
                  static_cast<std::intmax_t>(when), static_cast<long>(::getpid()), random);
    return std::string("<").append(text).append("@").append(host).append(">");
}

std::string LocalHostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps its final zero, so a truncated name stays
    // terminated.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

bool HasLineBreak(std::string_view text) {
    // The explicit length 3 puts the NUL byte into the set; a plain literal would stop before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace sylke
