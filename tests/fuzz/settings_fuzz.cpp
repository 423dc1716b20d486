// The settings writer and reader together: whatever the window holds that the writer
// takes, written into any existing file, is read back as it was saved.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "settings/settings_reader.h"
#include "settings/settings_writer.h"

namespace {

using sylke::fuzz::TakeField;

// mkstemp makes one file per process, on the first call. Its descriptor is closed because only the
// path is used, and each run truncates and rewrites the file.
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
    // Nine NUL-separated fields, then a flag field; whatever follows is the existing settings
    // text.
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    sylke::Settings saved;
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
    // Bit 0 sets file output, bit 1 sets mail output, and the higher bits modulo 3 pick the
    // security. The byte 0x0B gives both outputs and security value 2.
    const unsigned char bits = flags.empty() ? 0 : static_cast<unsigned char>(flags[0]);
    saved.fileOutput = bits & 1;
    saved.emailOutput = bits & 2;
    saved.mail.security = static_cast<sylke::SmtpSecurity>((bits >> 2) % 3);
    // The next two flag octets make the port, high octet first: 0x01 0xBB gives 443. Fewer octets
    // give 0.
    saved.mail.port =
        flags.size() > 2
            ? (static_cast<unsigned char>(flags[1]) << 8 | static_cast<unsigned char>(flags[2]))
            : 0;
    const std::string_view existing = data;
    // Settings for which UnsavableKey names a key are left out of the check.
    if (!sylke::UnsavableKey(saved).empty()) return 0;

    // The saved values are merged into arbitrary existing text, and each must still read back
    // unchanged.
    const std::string written = sylke::UpdateSettingsText(existing, saved);
    std::ofstream(Scratch(), std::ios::binary | std::ios::trunc) << written;
    const sylke::Settings read = sylke::ReadSettings(Scratch().c_str()).settings;
    FUZZ_CHECK(read.source == saved.source, "source");
    FUZZ_CHECK(read.mirror == saved.mirror, "mirroir");
    FUZZ_CHECK(read.email == saved.email, "email");
    FUZZ_CHECK(read.smtpServer == saved.smtpServer, "serveur_smtp");
    FUZZ_CHECK(read.from == saved.from, "from");
    FUZZ_CHECK(read.fileName == saved.fileName, "nomfichier");
    FUZZ_CHECK(read.fileOutput == saved.fileOutput, "type_sortie (file)");
    FUZZ_CHECK(read.emailOutput == saved.emailOutput, "type_sortie (mail)");
    // The mail options are compared whole through their ==.
    FUZZ_CHECK(read.mail == saved.mail, "mail options");
    return 0;
}
