/*
 * Keeps what a settings reader pushes into a SettingsTarget as plain values: the text of each
 * field by control id, the two output boxes, the ids of disabled controls, and the mail, content,
 * compare and watch options. ReplayTo pushes them on to another target, such as the window.
 * ScanRequestOf and ReportRequestOf copy the saved values into the requests that a scan and a
 * report take.
 */
#include "settings/settings_record.h"

#include "settings/control_ids.h"

namespace sylke {
namespace {

// The text field of `values` shown in control `controlId`; const when `values` is.
template <class Values>
auto* FieldOf(Values& values, int controlId) {
    using Field = decltype(&values.source);
    // An unknown id gives a null pointer of the same type as the other cases, so that both return
    // types agree.
    switch (controlId) {
        case IDC_SOURCE:
            return &values.source;
        case IDC_MIRROR:
            return &values.mirror;
        case IDC_EMAIL:
            return &values.email;
        case IDC_SMTP_SERVER:
            return &values.smtpServer;
        case IDC_FROM:
            return &values.from;
        case IDC_FILE_NAME:
            return &values.fileName;
        default:
            return Field{nullptr};
    }
}

}  // namespace

void SettingsRecord::SetControlText(int controlId, std::string_view text) {
    // A control with no text field is ignored.
    if (std::string* field = FieldOf(values, controlId)) field->assign(text);
}

void SettingsRecord::CheckBox(int controlId) {
    // Only ever sets a box; an unticked box is never recorded, so both flags keep their earlier
    // value.
    if (controlId == IDC_CHECK_FILE) values.fileOutput = true;
    if (controlId == IDC_CHECK_EMAIL) values.emailOutput = true;
}

void SettingsRecord::DisableControl(int controlId) { disabled_.push_back(controlId); }

void SettingsRecord::ReplayTo(SettingsTarget& target) const {
    // Every id in kTextFieldIds has a case in FieldOf, so the pointer is never null here; an empty
    // field is not sent, and the target keeps its own text for it.
    for (const int id : kTextFieldIds)
        if (const std::string* field = FieldOf(values, id); !field->empty())
            target.SetControlText(id, *field);
    if (values.fileOutput) target.CheckBox(IDC_CHECK_FILE);
    if (values.emailOutput) target.CheckBox(IDC_CHECK_EMAIL);
    // Disabled ids are replayed in the order they came, repeats included.
    for (const int id : disabled_) target.DisableControl(id);
    target.SetMailOptions(values.mail);
    target.SetContentCheck(values.contentSlices);
    target.SetCompareRule(values.compare);
    target.SetWatchOptions(watch);
}

ScanRequest ScanRequestOf(const SavedSettings& settings, bool unattended) {
    return ScanRequest{settings.source, settings.mirror,
                       ContentSettings{settings.contentSlices, unattended, std::nullopt, false},
                       settings.compare};
}

ReportRequest ReportRequestOf(const SavedSettings& settings) {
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
