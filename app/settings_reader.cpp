/*
 * Reads a settings file line by line and hands each value to a SettingsTarget: the text keys set
 * field texts, and "type_sortie" checks output boxes and disables fields. Lines starting with '#'
 * or a space are skipped.
 */
#include "app/settings_reader.h"

#include <fstream>
#include <string>

#include "core/control_ids.h"

namespace sylke {

namespace {

struct TextKey {
    const char* name;
    int controlId;
};

// Tested in this order; "type_sortie" comes last.
constexpr TextKey kTextKeys[] = {
    {"email", IDC_EMAIL},     {"serveur_smtp", IDC_SMTP_SERVER}, {"source", IDC_SOURCE},
    {"mirroir", IDC_MIRROR},  {"from", IDC_FROM},                {"nomfichier", IDC_FILE_NAME},
};

// "0" and "1" each check one output box and disable the other output's fields, "2" checks both;
// any other value changes nothing.
void ApplyOutputType(SettingsTarget& target, std::string_view value) {
    if (value == "0") {
        target.CheckBox(IDC_CHECK_EMAIL);
        target.DisableControl(IDC_FILE_NAME);
    }
    if (value == "1") {
        target.CheckBox(IDC_CHECK_FILE);
        target.DisableControl(IDC_FROM);
        target.DisableControl(IDC_SMTP_SERVER);
        target.DisableControl(IDC_EMAIL);
    }
    if (value == "2") {
        target.CheckBox(IDC_CHECK_FILE);
        target.CheckBox(IDC_CHECK_EMAIL);
    }
}

}  // namespace

void ReadSettings(SettingsTarget& target, const char* fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ' ') continue;
        const std::size_t eq = line.find('=');
        // With no '=', the whole line is the value; the view points into `line`, so it is valid
        // only until the next getline.
        const std::string_view value =
            eq == std::string::npos ? std::string_view(line) : std::string_view(line).substr(eq + 1);
        // Keys match as substrings, so "nomfichier=from.txt" sets both the file name field and the
        // from field to "from.txt".
        for (const TextKey& key : kTextKeys)
            if (line.find(key.name) != std::string::npos) target.SetControlText(key.controlId, value);
        if (line.find("type_sortie") != std::string::npos) ApplyOutputType(target, value);
    }
}

}  // namespace sylke
