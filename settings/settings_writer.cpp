#include "settings/settings_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "core/report_file.h"
#include "settings/settings_reader.h"

namespace sylke {
namespace {

struct Entry {
    const char* key;
    std::optional<std::string> value;  // none: the key is left out (and removed if present)
};

std::optional<std::string> OutputType(const Settings& s) {
    if (s.fileOutput && s.emailOutput) return "2";
    if (s.fileOutput) return "1";
    if (s.emailOutput) return "0";
    return std::nullopt;  // no value the reader takes means "neither"
}

std::optional<std::string> Security(SmtpSecurity security) {
    switch (security) {
        case SmtpSecurity::StartTls:
            return "starttls";
        case SmtpSecurity::Tls:
            return "tls";
        case SmtpSecurity::None:
            break;
    }
    return std::nullopt;
}

std::optional<std::string> UnlessEmpty(const std::string& value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// In the order in which missing keys are appended.
std::vector<Entry> Entries(const Settings& s) {
    return {
        {"source", s.source},
        {"mirroir", s.mirror},
        {"type_sortie", OutputType(s)},
        {"nomfichier", s.fileName},
        {"email", s.email},
        {"serveur_smtp", s.smtpServer},
        {"from", s.from},
        {"securite_smtp", Security(s.mail.security)},
        {"port_smtp", s.mail.port == 0 ? std::nullopt : std::optional(std::to_string(s.mail.port))},
        {"utilisateur_smtp", UnlessEmpty(s.mail.user)},
        {"motdepasse_smtp", UnlessEmpty(s.mail.password)},
        {"ca_smtp", UnlessEmpty(s.mail.caFile)},
        {"verification_contenu",
         s.contentSlices == 0 ? std::nullopt : std::optional(std::to_string(s.contentSlices))},
    };
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// What the reader strips from the ends of a value.
bool IsStripped(char c) { return IsBlank(c) || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The key a line sets, as the reader sees it; empty for comments and lines without "=".
std::string_view KeyOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsSettingsComment(line)) return {};
    const std::optional<SettingsLine> split = SplitSettingsLine(line);
    return split ? split->key : std::string_view();
}

}  // namespace

std::string UnsavableKey(const Settings& settings) {
    for (const Entry& entry : Entries(settings)) {
        if (!entry.value) continue;
        const std::string& v = *entry.value;
        const bool blankEnds = !v.empty() && (IsStripped(v.front()) || IsStripped(v.back()));
        if (blankEnds || v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return entry.key;
    }
    return {};
}

std::string UpdateSettingsText(std::string_view existing, const Settings& settings) {
    std::vector<Entry> entries = Entries(settings);
    std::vector<bool> written(entries.size(), false);
    const std::string_view eol = existing.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    std::string out;
    out.reserve(existing.size() + 256);
    // The reader skips a UTF-8 mark before the first key; so must the writer, or that key
    // would look unknown and stay beside its new value. The mark itself is kept.
    if (existing.starts_with(kUtf8Mark)) {
        out.append(kUtf8Mark);
        existing.remove_prefix(kUtf8Mark.size());
    }
    while (!existing.empty()) {
        const std::size_t end = existing.find('\n');
        const std::string_view line = existing.substr(0, end);
        const std::string_view ending =
            end == std::string_view::npos ? eol : existing.substr(end, 1);
        existing.remove_prefix(end == std::string_view::npos ? existing.size() : end + 1);

        const std::string_view key = KeyOf(line);
        std::size_t i = 0;
        while (i < entries.size() && (key.empty() || key != entries[i].key)) ++i;
        if (i == entries.size()) {  // not ours: kept as it stands
            out.append(line).append(ending);
            continue;
        }
        // A known key is written once, where it first stands; later repeats would override it.
        if (written[i] || !entries[i].value) continue;
        written[i] = true;
        const bool crlf = !line.empty() && line.back() == '\r';
        out.append(entries[i].key).append("=").append(*entries[i].value);
        out.append(crlf ? "\r" : "").append(ending);
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!written[i] && entries[i].value)
            out.append(entries[i].key).append("=").append(*entries[i].value).append(eol);
    return out;
}

int WriteSettingsFile(const std::string& path, const Settings& settings) {
    if (path.empty()) return ENOENT;
    if (!UnsavableKey(settings).empty()) return EINVAL;

    // A link is followed: the file it names is the one brought up to date.
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }

    std::string existing;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        std::ifstream in(target, std::ios::binary);
        // A file that cannot be read would lose its comments: it is not replaced.
        if (!in) return errno != 0 ? errno : EACCES;
        existing.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return EIO;
    } else if (errno != ENOENT) {
        return errno;
    }

    ReplacementAttributes attributes;
    if (exists) {
        // A file saved by another user keeps its owner where that is allowed.
        attributes.mode = st.st_mode & 07777;
        attributes.owner = st.st_uid;
        attributes.group = st.st_gid;
    } else if (!settings.mail.password.empty()) {
        attributes.mode = 0600 & ~CurrentUmask();
    }
    return ReplaceFileAtomically(target, UpdateSettingsText(existing, settings), attributes);
}

}  // namespace sylke
