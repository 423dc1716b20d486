#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sylke {

// What a server offers in its EHLO reply, read once when the reply comes.
struct SmtpCapabilities {
    bool startTls = false;
    bool smtpUtf8 = false;
    bool auth = false;                        // an AUTH line, even one that names no mechanism
    std::vector<std::string> authMechanisms;  // in capitals, as offered: "PLAIN", "LOGIN"

    bool OffersAuth(std::string_view mechanism) const;
};

// The EHLO reply's text, its lines as the reply reader joined them: the first names the
// server, each other one is "250-" or "250 " and an extension, in any case.
SmtpCapabilities ParseEhloReply(std::string_view replyText);

}  // namespace sylke
