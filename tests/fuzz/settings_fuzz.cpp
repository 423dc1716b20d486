// The settings writer and reader together: whatever the window holds that the writer
// takes, written into any existing file, is read back as it was saved.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/fuzz_check.h"
#include "settings/control_ids.h"
#include "settings/settings_reader.h"
#include "settings/settings_writer.h"

namespace {

using sylke::fuzz::TakeField;

class Recorder : public sylke::SettingsTarget {
  public:
    void SetControlText(int controlId, std::string_view text) override {
        texts[controlId] = std::string(text);
    }
    void CheckBox(int controlId) override { checked[controlId] = true; }
    void DisableControl(int) override {}
    void SetMailOptions(const sylke::MailOptions& options) override { mail = options; }

    std::map<int, std::string> texts;
    std::map<int, bool> checked;
    sylke::MailOptions mail;
};

const std::string& Scratch() {
    static const std::string path = [] {
        char pattern[] = "/tmp/sylke-settings-fuzz-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd >= 0) ::close(fd);
        return std::string(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    sylke::SavedSettings saved;
    saved.source = TakeField(data);
    saved.mirror = TakeField(data);
    saved.email = TakeField(data);
    saved.smtpServer = TakeField(data);
    saved.from = TakeField(data);
    saved.fileName = TakeField(data);
    saved.mail.user = TakeField(data);
    saved.mail.password = TakeField(data);
    saved.mail.caFile = TakeField(data);
    const std::string_view flags = TakeField(data);
    const unsigned char bits = flags.empty() ? 0 : static_cast<unsigned char>(flags[0]);
    saved.fileOutput = bits & 1;
    saved.emailOutput = bits & 2;
    saved.mail.security = static_cast<sylke::SmtpSecurity>((bits >> 2) % 3);
    saved.mail.port =
        flags.size() > 2
            ? (static_cast<unsigned char>(flags[1]) << 8 | static_cast<unsigned char>(flags[2]))
            : 0;
    const std::string_view existing = data;
    if (!sylke::UnsavableKey(saved).empty()) return 0;

    const std::string written = sylke::UpdateSettingsText(existing, saved);
    std::ofstream(Scratch(), std::ios::binary | std::ios::trunc) << written;
    Recorder read;
    sylke::ReadSettings(read, Scratch().c_str());
    const auto text = [&read](int id) {
        const auto found = read.texts.find(id);
        return found == read.texts.end() ? std::string() : found->second;
    };
    FUZZ_CHECK(text(sylke::IDC_SOURCE) == saved.source, "source");
    FUZZ_CHECK(text(sylke::IDC_MIRROR) == saved.mirror, "mirroir");
    FUZZ_CHECK(text(sylke::IDC_EMAIL) == saved.email, "email");
    FUZZ_CHECK(text(sylke::IDC_SMTP_SERVER) == saved.smtpServer, "serveur_smtp");
    FUZZ_CHECK(text(sylke::IDC_FROM) == saved.from, "from");
    FUZZ_CHECK(text(sylke::IDC_FILE_NAME) == saved.fileName, "nomfichier");
    FUZZ_CHECK(read.checked[sylke::IDC_CHECK_FILE] == saved.fileOutput, "type_sortie (file)");
    FUZZ_CHECK(read.checked[sylke::IDC_CHECK_EMAIL] == saved.emailOutput, "type_sortie (mail)");
    FUZZ_CHECK(read.mail == saved.mail, "mail options");
    return 0;
}
