#pragma once

#include <string>

namespace sylke {

enum class SmtpSecurity { None, StartTls, Tls };

// How the report mail reaches its server, beyond the server's name.
struct MailOptions {
    SmtpSecurity security = SmtpSecurity::None;
    int port = 0;      // 0: the usual port of `security` (25, 587, 465)
    std::string user;  // AUTH is required when given
    std::string password;
    std::string caFile;  // PEM authorities trusted in place of the system's store
    bool operator==(const MailOptions&) const = default;
};

}  // namespace sylke
