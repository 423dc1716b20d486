/*
 * Reads the extensions an EHLO reply lists into SmtpCapabilities. ParseEhloReply skips the
 * greeting line, strips each later line's code and uppercases the rest, and Take records STARTTLS,
 * SMTPUTF8 and AUTH with its mechanisms.
 */
#include "mail/smtp_capabilities.h"

#include <algorithm>
#include <sstream>

namespace sylke {
namespace {

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return upper;
}

// One extension line without its code: its keyword, then (after " ", or "=" as some old
// servers wrote AUTH) its parameters.
void Take(const std::string& extension, SmtpCapabilities& caps) {
    // Example: "AUTH=PLAIN LOGIN" and "AUTH PLAIN LOGIN" both give PLAIN and LOGIN; a bare "AUTH"
    // sets auth with no mechanism.
    const std::size_t end = extension.find_first_of(" =");
    const std::string_view keyword = std::string_view(extension).substr(0, end);
    if (keyword == "STARTTLS") caps.startTls = true;
    if (keyword == "SMTPUTF8") caps.smtpUtf8 = true;
    if (keyword != "AUTH") return;
    caps.auth = true;
    if (end == std::string::npos) return;
    std::istringstream words(extension.substr(end + 1));
    for (std::string word; words >> word;) caps.authMechanisms.push_back(word);
}

}  // namespace

// Exact comparison: mechanisms are stored in capitals, so the name asked for must be in capitals
// too.
bool SmtpCapabilities::OffersAuth(std::string_view mechanism) const {
    return std::find(authMechanisms.begin(), authMechanisms.end(), mechanism) !=
           authMechanisms.end();
}

SmtpCapabilities ParseEhloReply(std::string_view replyText) {
    SmtpCapabilities caps;
    std::istringstream lines{std::string(replyText)};
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Four bytes are taken as the code and its separator; a line no longer than that has no
        // keyword and is ignored.
        if (line.size() > 4) Take(Upper(line.substr(4)), caps);
    }
    return caps;
}

}  // namespace sylke
