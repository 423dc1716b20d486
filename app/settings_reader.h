#pragma once

#include <string_view>

#include "core/mail_options.h"

namespace sylke {

// The three operations through which the settings file reaches the dialog.
class SettingsTarget {
public:
    virtual ~SettingsTarget() = default;
    virtual void SetControlText(int controlId, std::string_view text) = 0;
    virtual void CheckBox(int controlId) = 0;
    virtual void DisableControl(int controlId) = 0;
    virtual void SetMailOptions(const MailOptions& /*options*/) {}
};

inline constexpr const char* kSettingsFileName = "sylke.ini";

// Applies "key=value" lines of the settings file to `target`, in file order. A missing or
// unreadable file is skipped silently. Keys match anywhere in a line; every matching key applies.
void ReadSettings(SettingsTarget& target, const char* fileName = kSettingsFileName);

}  // namespace sylke
