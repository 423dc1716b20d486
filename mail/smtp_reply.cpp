/*
 * Reads the start of one SMTP reply line: its three-digit code and whether it is the reply's last
 * line.
 */
#include "mail/smtp_reply.h"

namespace sylke {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<SmtpReplyLine> ParseReplyLine(std::string_view line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) {
        return std::nullopt;
    }
    SmtpReplyLine parsed;
    parsed.code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Example: "250-SIZE" is not last, "250 OK" and a bare "250" are last, and "250X" gives none.
    if (line.size() == 3) {
        parsed.last = true;
    } else if (line[3] == ' ') {
        parsed.last = true;
    } else if (line[3] == '-') {
        parsed.last = false;
    } else {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace sylke
