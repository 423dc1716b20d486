#pragma once

#include <string>

#include "core/report/mail_options.h"

namespace sylke {

// What a run's history adds to its report: the falls of the source that raise the alarm,
// said above the table, and a section on the source since the last check. Empty when no
// history is kept.
struct ReportMemory {
    std::string alarm;
    std::string sinceLastHtml;
};

// What a report needs besides the scan, taken when it starts.
struct ReportRequest {
    bool wantFile = false;  // "Fichier"
    bool wantMail = false;  // "Email"
    std::string fileName;
    std::string email;
    std::string smtpServer;
    std::string from;
    MailOptions mail{};
    ReportMemory memory{};
};

}  // namespace sylke
