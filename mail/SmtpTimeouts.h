#pragma once

#include <chrono>
#include <cstddef>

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
    // The message text has this long, plus its size at dataFloorRate, to go out whole: a
    // server that takes a byte now and then cannot hold the run for hours.
    std::chrono::milliseconds dataBlock = std::chrono::minutes(3);
    std::size_t dataFloorRate = 10 * 1024;  // bytes per second
    // The server may be scanning the message before it answers the final ".".
    std::chrono::milliseconds dataEnd = std::chrono::minutes(10);
    // The TLS handshake, implicit or after STARTTLS.
    std::chrono::milliseconds tls = std::chrono::minutes(2);
    // A plain connection to a port where TLS speaks first hears nothing: after this
    // silence a second connection asks the port for a handshake, within tlsProbe, so that
    // a wrong security is said within 15 s rather than after the 5 minutes of the greeting.
    std::chrono::milliseconds tlsPortSilence = std::chrono::seconds(8);
    std::chrono::milliseconds tlsProbe = std::chrono::seconds(5);
    // Not named by the RFC; bounded so that an unattended run always ends.
    std::chrono::milliseconds quit = std::chrono::minutes(2);
};

}  // namespace sylke
