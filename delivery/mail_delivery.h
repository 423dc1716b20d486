#pragma once

#include <string>
#include <string_view>

#include "core/report/report_request.h"

namespace sylke {

// The envelope sender of every report mail; the "From :" field only fills the header line.
inline constexpr const char* kReportSenderAddress = "sylke@localhost.localdomain";

// How a mail step ended: sent to every recipient, or why not, in one line.
struct MailDelivery {
    bool sent = false;
    bool connected = false;  // the server was reached: the mail's footer is the report's too
    std::string failure;
};

// Mails `html` (with the mail's footer) and `plain` as the request says, the subject ending
// with `subjectVerdict` so that the outcome shows without opening the mail. The addresses are
// checked before any connection.
MailDelivery MailReport(const ReportRequest& request, const std::string& html,
                        const std::string& plain, std::string_view subjectVerdict);

}  // namespace sylke
