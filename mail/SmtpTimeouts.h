#pragma once

#include <chrono>

namespace sylke {

// How long the client waits at each step. The reply limits are the minimums that
// RFC 5321 4.5.3.2 asks of a client; a test may shorten them.
struct SmtpTimeouts {
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    std::chrono::milliseconds greeting = std::chrono::minutes(5);
    std::chrono::milliseconds helo = std::chrono::minutes(5);
    std::chrono::milliseconds mail = std::chrono::minutes(5);
    std::chrono::milliseconds rcpt = std::chrono::minutes(5);
    std::chrono::milliseconds data = std::chrono::minutes(2);
    // Each send of the message text must make progress within this time.
    std::chrono::milliseconds dataBlock = std::chrono::minutes(3);
    // The server may be scanning the message before it answers the final ".".
    std::chrono::milliseconds dataEnd = std::chrono::minutes(10);
    // The TLS handshake, implicit or after STARTTLS.
    std::chrono::milliseconds tls = std::chrono::minutes(2);
    // A plain connection to the port where TLS speaks first hears nothing: after this
    // silence the client says so (the whole run then ends within 10 s), rather than after
    // the 5 minutes of the greeting.
    std::chrono::milliseconds tlsPortSilence = std::chrono::seconds(8);
    // Not named by the RFC; bounded so that an unattended run always ends.
    std::chrono::milliseconds quit = std::chrono::minutes(2);
};

}  // namespace sylke
