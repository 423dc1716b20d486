#include "settings/settings_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/content/content_result.h"
#include "core/unique_fd.h"
#include "mail/mail_address.h"
#include "text/visible_text.h"

namespace sylke {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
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

// A command's words, split at blanks when run: not empty, on one line.
std::optional<std::string> ParseCommand(std::string_view value) {
    if (value.empty()) return std::nullopt;
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::nullopt;
    return std::string(value);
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
void ReadFile(const char* fileName, std::string& contents, SettingsNotes& result) {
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

// Where a key's value goes. Returns what was expected when the value cannot be used.
using Fault = std::optional<std::string_view>;
using Apply = Fault (*)(Settings&, std::string_view value);

// `parsed` into `field`, or the fault.
template <class T, class Field>
Fault Take(const std::optional<T>& parsed, Field& field, std::string_view expected) {
    if (!parsed) return expected;
    field = *parsed;
    return std::nullopt;
}

struct Key {
    std::string_view name;
    Apply apply;
};

// Every key but type_sortie, which is taken once the whole file is read.
constexpr Key kKeys[] = {
    {"source", [](Settings& s, std::string_view v) -> Fault { return s.source = v, Fault{}; }},
    {"mirroir", [](Settings& s, std::string_view v) -> Fault { return s.mirror = v, Fault{}; }},
    {"email", [](Settings& s, std::string_view v) -> Fault { return s.email = v, Fault{}; }},
    {"serveur_smtp",
     [](Settings& s, std::string_view v) -> Fault { return s.smtpServer = v, Fault{}; }},
    {"from", [](Settings& s, std::string_view v) -> Fault { return s.from = v, Fault{}; }},
    {"nomfichier",
     [](Settings& s, std::string_view v) -> Fault { return s.fileName = v, Fault{}; }},
    {"securite_smtp",
     [](Settings& s, std::string_view v) {
         return Take(ParseSecurity(v), s.mail.security, "aucune, starttls ou tls attendu");
     }},
    {"port_smtp",
     [](Settings& s, std::string_view v) {
         return Take(ParsePort(v), s.mail.port, "un nombre de 1 à 65535 attendu");
     }},
    {"utilisateur_smtp",
     [](Settings& s, std::string_view v) -> Fault { return s.mail.user = v, Fault{}; }},
    {"motdepasse_smtp",
     [](Settings& s, std::string_view v) -> Fault { return s.mail.password = v, Fault{}; }},
    {"ca_smtp",
     [](Settings& s, std::string_view v) -> Fault { return s.mail.caFile = v, Fault{}; }},
    {"verification_contenu",
     [](Settings& s, std::string_view v) {
         return Take(ParseSlices(v), s.contentSlices, "un nombre de 0 (aucune) à 1000 attendu");
     }},
    {"dates",
     [](Settings& s, std::string_view v) {
         return Take(ParseYesNo(v), s.compare.dates, "oui ou non attendu");
     }},
    {"ecart_dates",
     [](Settings& s, std::string_view v) {
         return Take(ParseToleranceSeconds(v), s.compare.dateToleranceNs,
                     "un nombre de secondes de 0 à 1000000 attendu");
     }},
    {"droits",
     [](Settings& s, std::string_view v) {
         return Take(ParseYesNo(v), s.compare.rights, "oui ou non attendu");
     }},
    {"historique",
     [](Settings& s, std::string_view v) -> Fault { return s.watch.historyPath = v, Fault{}; }},
    {"json",
     [](Settings& s, std::string_view v) -> Fault { return s.watch.jsonPath = v, Fault{}; }},
    {"prometheus",
     [](Settings& s, std::string_view v) -> Fault { return s.watch.prometheusPath = v, Fault{}; }},
    {"nom", [](Settings& s, std::string_view v) -> Fault { return s.watch.pairName = v, Fault{}; }},
    {"alerte_baisse",
     [](Settings& s, std::string_view v) {
         return Take(ParsePercent(v), s.watch.shrinkPercent, "un pourcentage de 0 à 100 attendu");
     }},
    {"alerte_fenetre",
     [](Settings& s, std::string_view v) {
         return Take(ParseDays(v), s.watch.windowDays, "un nombre de jours de 0 à 365 attendu");
     }},
    {"ssh",
     [](Settings& s, std::string_view v) {
         return Take(ParseCommand(v), s.remote.sshCommand, "une commande, « ssh » par défaut");
     }},
    {"sylke_distant",
     [](Settings& s, std::string_view v) {
         return Take(ParseCommand(v), s.remote.remoteProgram, "un programme, « sylke » par défaut");
     }},
};

// Reads the lines one by one; says what it could not use.
class LineReader {
  public:
    LineReader(Settings& settings, SettingsNotes& notes) : settings_(settings), notes_(notes) {}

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
        if (key == "type_sortie") {
            if (value == "0" || value == "1" || value == "2") {
                outputType_ = value.front();
            } else {
                outputTypeBad_ = true;
                Error(number, "type_sortie " + Quoted(value) +
                                  " invalide : 0 (email), 1 (fichier) ou 2 (les deux) attendu");
            }
            return;
        }
        for (const Key& known : kKeys) {
            if (key != known.name) continue;
            if (const Fault expected = known.apply(settings_, value))
                Error(number, std::string(key) + " " + Quoted(value) +
                                  " invalide : " + std::string(*expected));
            return;
        }
        if (key.empty())
            Warn(number, "rien avant « = », ligne ignorée");
        else
            Warn(number, "clé inconnue " + Quoted(key) + ", ligne ignorée");
    }

    void Finish() {
        if (outputTypeBad_ || outputType_ == 0) return;
        settings_.emailOutput = outputType_ != '1';
        settings_.fileOutput = outputType_ != '0';
    }

  private:
    void Warn(int number, std::string text) {
        notes_.warnings.push_back({number, std::move(text)});
    }
    void Error(int number, std::string text) { notes_.errors.push_back({number, std::move(text)}); }

    Settings& settings_;
    SettingsNotes& notes_;
    char outputType_ = 0;  // '0', '1' or '2' once a line gave it
    bool outputTypeBad_ = false;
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

std::string UnreadSettingsText(const SettingsNotes& notes, const char* fileName) {
    if (notes.Readable()) return {};
    std::error_code ignored;
    const std::string path = (std::filesystem::current_path(ignored) / fileName).string();
    if (!notes.refusal.empty()) return "sylke.ini refusé : " + path + " : " + notes.refusal;
    return std::string(notes.openError == ENOENT ? "sylke.ini absent du dossier courant : "
                                                 : "sylke.ini illisible : ") +
           path + " (" + std::strerror(notes.openError) + ")";
}

SettingsRead ReadSettings(const char* fileName) {
    SettingsRead read;
    SettingsNotes& result = read.notes;
    std::string contents;
    ReadFile(fileName, contents, result);
    if (!result.Readable()) return read;

    std::string_view rest(contents);
    // A file saved by an editor that marks UTF-8 would otherwise hide its first key.
    if (rest.starts_with(kUtf8Mark)) rest.remove_prefix(kUtf8Mark.size());
    LineReader reader(read.settings, result);
    for (int number = 1; !rest.empty(); ++number) {
        const std::size_t end = rest.find('\n');
        reader.Read(number, rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    reader.Finish();
    return read;
}

}  // namespace sylke
