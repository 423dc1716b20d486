#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/watch_options.h"
#include "core/report/mail_options.h"
#include "core/walk/tree_digest.h"

namespace sylke {

// The three operations through which the settings file reaches the dialog, and the mail
// options that have no field.
class SettingsTarget {
  public:
    virtual ~SettingsTarget() = default;
    virtual void SetControlText(int controlId, std::string_view text) = 0;
    virtual void CheckBox(int controlId) = 0;
    virtual void DisableControl(int controlId) = 0;
    virtual void SetMailOptions(const MailOptions& /*options*/) {}
    // verification_contenu: N slices, 0 for no content check.
    virtual void SetContentCheck(unsigned /*slices*/) {}
    // dates, ecart_dates, droits: what beside names, kinds and sizes must agree.
    virtual void SetCompareRule(const CompareRule& /*rule*/) {}
    virtual void SetWatchOptions(const WatchOptions& /*options*/) {}
};

inline constexpr const char* kSettingsFileName = "sylke.ini";
// A settings file is a few lines; anything larger is not one.
inline constexpr std::size_t kSettingsFileMaxBytes = 1024 * 1024;
// The mark some editors put before the first line of a UTF-8 file; it is no part of a key.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// One line of the settings file split at its first "=": the key and the value, each without
// the blanks around it. None for a line without "=".
struct SettingsLine {
    std::string_view key;
    std::string_view value;
};
std::optional<SettingsLine> SplitSettingsLine(std::string_view line);

// True for a line that sets nothing by design: blank, or a comment ("#" or ";" first, blanks
// before it allowed).
bool IsSettingsComment(std::string_view line);

// Something the reader has to say about one line.
struct SettingsNote {
    int line = 0;  // 1 for the first line
    std::string text;
    bool operator==(const SettingsNote&) const = default;
};

// What reading the settings file found, for the caller to tell as it sees fit.
struct SettingsResult {
    int openError = 0;                   // errno when the file could not be read, else 0
    std::string refusal;                 // why the file was opened but not read: "c'est un
                                         // tube (FIFO), pas un fichier ordinaire"...
    std::vector<SettingsNote> warnings;  // lines that set nothing (no "=", unknown key)
    std::vector<SettingsNote> errors;    // values that cannot be used (type_sortie, SMTP keys,
                                         // a NUL byte)
    bool Readable() const { return openError == 0 && refusal.empty(); }
};

// "sylke.ini ligne 3 : clé inconnue « destination », ligne ignorée"
std::string FormatSettingsNote(const SettingsNote& note, const char* fileName = kSettingsFileName);

// Applies the "key=value" lines of the settings file to `target`: a later line overrides an
// earlier one for the same key; "type_sortie" is applied once, from its last line, and not at
// all when one of its lines is not 0, 1 or 2. A missing or unreadable file applies nothing, and
// so does anything but a regular file of at most kSettingsFileMaxBytes.
SettingsResult ReadSettings(SettingsTarget& target, const char* fileName = kSettingsFileName);

}  // namespace sylke
