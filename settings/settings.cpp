/*
 * Builds the scan and report requests from the settings, copying fields across one to one.
 */
#include "settings/settings.h"

namespace sylke {

ScanRequest ScanRequestOf(const Settings& settings, bool unattended) {
    // Only the slice count and the unattended flag reach the content settings; their other two
    // fields are always std::nullopt and false.
    return ScanRequest{settings.source, settings.mirror,
                       ContentSettings{settings.contentSlices, unattended, std::nullopt, false},
                       settings.compare, settings.remote};
}

ReportRequest ReportRequestOf(const Settings& settings) {
    ReportRequest request;
    request.wantFile = settings.fileOutput;
    request.wantMail = settings.emailOutput;
    request.fileName = settings.fileName;
    request.email = settings.email;
    request.smtpServer = settings.smtpServer;
    request.from = settings.from;
    request.mail = settings.mail;
    return request;
}

}  // namespace sylke
