#include "settings/settings_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "core/content/content_result.h"
#include "core/unique_fd.h"
#include "mail/mail_address.h"
#include "settings/control_ids.h"
#include "text/visible_text.h"

namespace sylke {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

struct TextKey {
    std::string_view name;
    int controlId;
};

constexpr TextKey kTextKeys[] = {
    {"email", IDC_EMAIL},   {"serveur_smtp", IDC_SMTP_SERVER},
    {"source", IDC_SOURCE}, {"mirroir", IDC_MIRROR},
    {"from", IDC_FROM},     {"nomfichier", IDC_FILE_NAME},
};

void ApplyOutputType(SettingsTarget& target, std::string_view value) {
    if (value == "0") {
        target.CheckBox(IDC_CHECK_EMAIL);
        target.DisableControl(IDC_FILE_NAME);
    } else if (value == "1") {
        target.CheckBox(IDC_CHECK_FILE);
        target.DisableControl(IDC_FROM);
        target.DisableControl(IDC_SMTP_SERVER);
        target.DisableControl(IDC_EMAIL);
    } else if (value == "2") {
        target.CheckBox(IDC_CHECK_FILE);
        target.CheckBox(IDC_CHECK_EMAIL);
    }
}

std::optional<int> ParsePort(std::string_view value) {
    if (value.empty() || value.size() > 5) return std::nullopt;
    int port = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// A whole number from 0 to kMaxContentSlices.
std::optional<unsigned> ParseSlices(std::string_view value) {
    if (value.empty() || value.size() > 4) return std::nullopt;
    unsigned n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > kMaxContentSlices) return std::nullopt;
    return n;
}

// "oui" or "non".
std::optional<bool> ParseYesNo(std::string_view value) {
    if (value == "oui") return true;
    if (value == "non") return false;
    return std::nullopt;
}

// Seconds, whole or with up to nine decimals ("2", "0.01", "0,5"), up to a million: in ns.
std::optional<std::int64_t> ParseToleranceSeconds(std::string_view value) {
    constexpr std::int64_t kMaxSeconds = 1'000'000;
    const std::size_t point = value.find_first_of(".,");
    const std::string_view whole = value.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : value.substr(point + 1);
    if (whole.empty() || whole.size() > 7 || fraction.size() > 9) return std::nullopt;
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    std::int64_t ns = 0, scale = 100'000'000;
    for (const char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        ns += (c - '0') * scale;
        scale /= 10;
    }
    if (seconds > kMaxSeconds || (seconds == kMaxSeconds && ns > 0)) return std::nullopt;
    return seconds * 1'000'000'000 + ns;
}

// A whole percentage, "%" allowed after it.
std::optional<int> ParsePercent(std::string_view value) {
    if (!value.empty() && value.back() == '%') value.remove_suffix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty() || value.size() > 3) return std::nullopt;
    int percent = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        percent = percent * 10 + (c - '0');
    }
    if (percent > 100) return std::nullopt;
    return percent;
}

// A whole number of days, 0 to 365.
std::optional<int> ParseDays(std::string_view value) {
    if (value.empty() || value.size() > 3) return std::nullopt;
    int days = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        days = days * 10 + (c - '0');
    }
    if (days > 365) return std::nullopt;
    return days;
}

std::optional<SmtpSecurity> ParseSecurity(std::string_view value) {
    if (value == "aucune") return SmtpSecurity::None;
    if (value == "starttls") return SmtpSecurity::StartTls;
    if (value == "tls") return SmtpSecurity::Tls;
    return std::nullopt;
}

std::string Quoted(std::string_view value) { return "« " + std::string(value) + " »"; }

// What a file that is not a regular one is, for the line that refuses it.
std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "un dossier";
    if (S_ISFIFO(mode)) return "un tube (FIFO)";
    if (S_ISCHR(mode)) return "un périphérique caractère";
    if (S_ISBLK(mode)) return "un périphérique bloc";
    if (S_ISSOCK(mode)) return "une socket";
    return "un fichier spécial";
}

std::string TooLarge(std::uint64_t bytes) {
    return "trop grand : " + std::to_string(bytes) + " octets, " +
           std::to_string(kSettingsFileMaxBytes) + " au plus";
}

// Reads the whole file, if it is a regular file of a bounded size: a FIFO would hold the run
// for ever, and a link to /dev/zero would fill the memory. Sets the errno of the failed step,
// or why the file is not read at all.
void ReadFile(const char* fileName, std::string& contents, SettingsResult& result) {
    // Opening a FIFO without O_NONBLOCK waits for a writer that may never come.
    const UniqueFd fd(::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        result.openError = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.openError = errno;
    } else if (!S_ISREG(st.st_mode)) {
        result.refusal = "c'est " + KindOf(st.st_mode) + ", pas un fichier ordinaire";
    } else if (static_cast<std::uint64_t>(st.st_size) > kSettingsFileMaxBytes) {
        result.refusal = TooLarge(static_cast<std::uint64_t>(st.st_size));
    }
    // One byte past the bound tells a file that grew since fstat.
    char buffer[8192];
    while (result.Readable()) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            result.openError = errno;
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > kSettingsFileMaxBytes) result.refusal = TooLarge(contents.size());
    }
}

// Applies one line; says what it could not use.
class LineReader {
  public:
    LineReader(SettingsTarget& target, SettingsResult& result) : target_(target), result_(result) {}

    void Read(int number, std::string_view line) {
        // What follows a NUL would be lost on the way to a path, so the value would name
        // another folder than the one read: the line is refused whole.
        if (line.find('\0') != std::string_view::npos) {
            Error(number, "octet NUL dans la ligne, ligne refusée");
            return;
        }
        if (IsSettingsComment(line)) return;
        const std::optional<SettingsLine> split = SplitSettingsLine(line);
        if (!split) {
            Warn(number, "pas de « = », ligne ignorée");
            return;
        }
        const auto [key, value] = *split;
        if (key == "from" && !value.empty()) {
            // The envelope sender comes from it: a name alone would leave none. Only the mail
            // needs it, and the mail step says its own trouble: the scan and the file go on.
            if (const ParsedMailbox from = ParseMailbox(value); !from.mailbox) {
                Warn(number, "from " + Quoted(VisibleText(value)) + " invalide : " + from.error +
                                 " (une adresse attendue, « Nom <adresse@domaine> »)");
            }
        }
        for (const TextKey& text : kTextKeys) {
            if (key == text.name) {
                target_.SetControlText(text.controlId, value);
                return;
            }
        }
        if (key == "type_sortie") {
            if (value == "0" || value == "1" || value == "2") {
                outputType_ = std::string(value);
            } else {
                outputTypeBad_ = true;
                Error(number, "type_sortie " + Quoted(value) +
                                  " invalide : 0 (email), 1 (fichier) ou 2 (les deux) attendu");
            }
        } else if (key == "securite_smtp") {
            if (const auto security = ParseSecurity(value)) {
                mail_.security = *security;
            } else {
                Error(number, "securite_smtp " + Quoted(value) +
                                  " invalide : aucune, starttls ou tls attendu");
            }
        } else if (key == "port_smtp") {
            if (const auto port = ParsePort(value)) {
                mail_.port = *port;
            } else {
                Error(number,
                      "port_smtp " + Quoted(value) + " invalide : un nombre de 1 à 65535 attendu");
            }
        } else if (key == "utilisateur_smtp") {
            mail_.user = std::string(value);
        } else if (key == "motdepasse_smtp") {
            mail_.password = std::string(value);
        } else if (key == "verification_contenu") {
            if (const auto slices = ParseSlices(value)) {
                contentSlices_ = *slices;
            } else {
                Error(number, "verification_contenu " + Quoted(value) +
                                  " invalide : un nombre de 0 (aucune) à 1000 attendu");
            }
        } else if (key == "dates") {
            if (const auto on = ParseYesNo(value))
                compare_.dates = *on;
            else
                Error(number, "dates " + Quoted(value) + " invalide : oui ou non attendu");
        } else if (key == "ecart_dates") {
            if (const auto ns = ParseToleranceSeconds(value)) {
                compare_.dateToleranceNs = *ns;
            } else {
                Error(number, "ecart_dates " + Quoted(value) +
                                  " invalide : un nombre de secondes de 0 à 1000000 attendu");
            }
        } else if (key == "droits") {
            if (const auto on = ParseYesNo(value))
                compare_.rights = *on;
            else
                Error(number, "droits " + Quoted(value) + " invalide : oui ou non attendu");
        } else if (key == "ca_smtp") {
            mail_.caFile = std::string(value);
        } else if (key == "historique") {
            watch_.historyPath = std::string(value);
        } else if (key == "json") {
            watch_.jsonPath = std::string(value);
        } else if (key == "prometheus") {
            watch_.prometheusPath = std::string(value);
        } else if (key == "nom") {
            watch_.pairName = std::string(value);
        } else if (key == "alerte_baisse") {
            if (const auto percent = ParsePercent(value)) {
                watch_.shrinkPercent = *percent;
            } else {
                Error(number, "alerte_baisse " + Quoted(value) +
                                  " invalide : un pourcentage de 0 à 100 attendu");
            }
        } else if (key == "alerte_fenetre") {
            if (const auto days = ParseDays(value)) {
                watch_.windowDays = *days;
            } else {
                Error(number, "alerte_fenetre " + Quoted(value) +
                                  " invalide : un nombre de jours de 0 à 365 attendu");
            }
        } else if (key.empty()) {
            Warn(number, "rien avant « = », ligne ignorée");
        } else {
            Warn(number, "clé inconnue " + Quoted(key) + ", ligne ignorée");
        }
    }

    void Finish() {
        if (!outputTypeBad_ && outputType_) ApplyOutputType(target_, *outputType_);
        target_.SetMailOptions(mail_);
        target_.SetContentCheck(contentSlices_);
        target_.SetCompareRule(compare_);
        target_.SetWatchOptions(watch_);
    }

  private:
    void Warn(int number, std::string text) {
        result_.warnings.push_back({number, std::move(text)});
    }
    void Error(int number, std::string text) {
        result_.errors.push_back({number, std::move(text)});
    }

    SettingsTarget& target_;
    SettingsResult& result_;
    std::optional<std::string> outputType_;
    bool outputTypeBad_ = false;
    MailOptions mail_;
    unsigned contentSlices_ = 0;
    CompareRule compare_;
    WatchOptions watch_;
};

}  // namespace

std::optional<SettingsLine> SplitSettingsLine(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return SettingsLine{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

bool IsSettingsComment(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';';
}

std::string FormatSettingsNote(const SettingsNote& note, const char* fileName) {
    return std::string(fileName) + " ligne " + std::to_string(note.line) + " : " + note.text;
}

SettingsResult ReadSettings(SettingsTarget& target, const char* fileName) {
    SettingsResult result;
    std::string contents;
    ReadFile(fileName, contents, result);
    if (!result.Readable()) return result;

    std::string_view rest(contents);
    // A file saved by an editor that marks UTF-8 would otherwise hide its first key.
    if (rest.starts_with(kUtf8Mark)) rest.remove_prefix(kUtf8Mark.size());
    LineReader reader(target, result);
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        reader.Read(number, rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    reader.Finish();
    return result;
}

}  // namespace sylke
