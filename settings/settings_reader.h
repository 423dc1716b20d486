#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace sylke {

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

// What reading the settings file found to say, for the caller to tell as it sees fit.
struct SettingsNotes {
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

// Why a file that was not read was not, with its full path: "sylke.ini absent du dossier
// courant : /etc/sylke/photos/sylke.ini (No such file or directory)". Empty when it was read.
std::string UnreadSettingsText(const SettingsNotes& notes,
                               const char* fileName = kSettingsFileName);

struct SettingsRead {
    Settings settings;
    SettingsNotes notes;
};

// The "key=value" lines of the settings file as one value: a later line overrides an earlier
// one for the same key; "type_sortie" is taken once, from its last line, and not at all when
// one of its lines is not 0, 1 or 2. A missing or unreadable file gives the defaults, and so
// does anything but a regular file of at most kSettingsFileMaxBytes.
SettingsRead ReadSettings(const char* fileName = kSettingsFileName);

}  // namespace sylke
