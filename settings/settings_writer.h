#pragma once

#include <string>
#include <string_view>

#include "core/report/mail_options.h"
#include "core/walk/tree_digest.h"

namespace sylke {

// What the window holds that a settings file can give back.
struct SavedSettings {
    std::string source;
    std::string mirror;
    std::string email;
    std::string smtpServer;
    std::string from;
    std::string fileName;
    bool fileOutput = false;
    bool emailOutput = false;
    MailOptions mail;
    unsigned contentSlices = 0;  // verification_contenu; 0: none
    CompareRule compare{};       // dates, ecart_dates, droits
};

// The first setting whose value the reader would not give back as it is (blanks at its ends, a
// line break, a NUL), as "key", or empty when every value can be written.
std::string UnsavableKey(const SavedSettings& settings);

// `existing` (the text of a settings file, possibly empty) with `settings` written into it:
// each known key updated where it first stands, its later repeats removed, missing keys
// appended; comments, blank lines and unknown lines kept as they are, in their places, with
// the file's own line ending. Keys at their default value that the file lacks are not added.
std::string UpdateSettingsText(std::string_view existing, const SavedSettings& settings);

// Writes `settings` into the file at `path` (read first when it exists), atomically: a
// temporary file in the same folder, renamed over it. The file keeps its permissions; a new
// one holding a password is readable by its owner only. Returns 0 or the errno that stopped it
// (the earlier file is then as it was); EINVAL when UnsavableKey is not empty.
int WriteSettingsFile(const std::string& path, const SavedSettings& settings);

}  // namespace sylke
