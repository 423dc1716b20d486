/*
 * Parses the mailboxes typed in the settings into MailAddress values, or into a French reason for
 * the user. ParseMailbox trims the text and rejects control bytes and invalid UTF-8. It then
 * splits off an optional display name at unquoted angle brackets, checks the local part and turns
 * the domain into ASCII through libidn2. ParseMailboxList cuts the text at unquoted, unbracketed
 * commas and semicolons. It joins pieces that are only part of a display name and hands each piece
 * to ParseMailbox, stopping at the first failure.
 */
#include "mail/mail_address.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "text/visible_text.h"

namespace sylke {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A length of zero from Utf8SequenceLength ends the walk with false, so one bad sequence anywhere
// rejects the whole text.
bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// RFC 5322 3.2.3 atext, and any byte of a UTF-8 sequence (RFC 6532).
bool IsAtext(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Returns an empty string when the local part is acceptable, else the reason. A quoted form has
// only its escapes checked: each backslash must escape a following byte and no bare quote may sit
// inside. Its 64-byte limit counts the quotes.
std::string CheckLocalPart(std::string_view local) {
    if (local.empty()) return "rien avant « @ »";
    if (local.size() > kMaxLocalPartLength) return "partie avant « @ » de plus de 64 octets";
    if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
        const std::string_view inside = local.substr(1, local.size() - 2);
        for (std::size_t i = 0; i < inside.size(); ++i) {
            if (inside[i] == '\\') {
                if (++i == inside.size()) return "« \\ » en fin de guillemets";
            } else if (inside[i] == '"') {
                return "guillemet isolé avant « @ »";
            }
        }
        return {};
    }
    // Dots may only sit between atoms, so ".a", "a." and "a..b" fail; every other byte must be
    // atext, which includes any byte of 0x80 or above.
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
        return "point mal placé avant « @ »";
    for (const char c : local) {
        if (c != '.' && !IsAtext(c)) {
            return std::string("caractère « ") + c + " » interdit avant « @ »";
        }
    }
    return {};
}

// An empty label fails here, which is how leading, trailing or doubled dots in a domain are
// caught.
bool IsLdhLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

// Lets unique_ptr release the buffer libidn2 allocates, on the success and failure paths alike.
struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// The domain as DNS and the envelope want it, or why it cannot be.
std::string AsciiDomain(std::string_view domain, std::string& error) {
    if (domain.empty()) {
        error = "rien après « @ »";
        return {};
    }
    // An address literal is kept as written. It must end in "]", hold at least one byte inside,
    // and each inner byte must be printable ASCII other than brackets, backslash and quote. The
    // check stops at end() - 1 because `inside` still ends with the closing bracket.
    if (domain.front() == '[') {
        const std::string_view inside = domain.substr(1, domain.size() - 1);
        // RFC 5322 dtext (printable ASCII but the brackets and the backslash), and no quote:
        // an address literal holds an IP address, nothing a reader could take for a string.
        if (domain.back() != ']' || domain.size() < 3 ||
            !std::all_of(inside.begin(), inside.end() - 1, [](char c) {
                return c > ' ' && c <= '~' && c != '[' && c != ']' && c != '\\' && c != '"';
            })) {
            error = "adresse IP mal écrite après « @ »";
            return {};
        }
        return std::string(domain);
    }
    std::string ascii(domain);
    // Only non-ASCII input is converted, NFC-normalised first and with nontransitional rules; an
    // ASCII domain keeps its case as typed.
    if (!IsAscii(domain)) {
        char* converted = nullptr;
        const int rc =
            ::idn2_to_ascii_8z(ascii.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
        const std::unique_ptr<char, FreeDeleter> owned(converted);
        if (rc != IDN2_OK || converted == nullptr) {
            error = std::string("domaine international refusé (") + ::idn2_strerror(rc) + ")";
            return {};
        }
        ascii = converted;
    }
    // The limit applies to the converted form, so a short Unicode domain can still fail once its
    // labels become "xn--" labels.
    if (ascii.size() > kMaxDomainLength) {
        error = "domaine de plus de 255 octets";
        return {};
    }
    // For the last label `dot` is npos, and substr clamps the oversized count to the rest of the
    // string. Example: "mail..example.fr" fails at its empty second label.
    for (std::size_t start = 0;;) {
        const std::size_t dot = ascii.find('.', start);
        if (!IsLdhLabel(std::string_view(ascii).substr(start, dot - start))) {
            error = "domaine mal écrit après « @ »";
            return {};
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return ascii;
}

// The display name without its quotes and their escapes.
std::string Unquote(std::string_view name) {
    // Inside quotes a backslash keeps the byte after it, so "\"Dupont \\\"Jo\\\"\"" gives Dupont
    // "Jo"; a backslash that is the last inner byte is kept.
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
    std::string plain;
    const std::string_view inside = name.substr(1, name.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '\\' && i + 1 < inside.size()) ++i;
        plain += inside[i];
    }
    return plain;
}

// Where `wanted` first occurs outside double quotes, or npos.
std::size_t FindUnquoted(std::string_view text, char wanted, std::size_t from = 0) {
    bool quoted = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (quoted && text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && text[i] == wanted) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string MailAddress::Address() const { return local + "@" + domain; }

bool MailAddress::NeedsUtf8() const { return !IsAscii(local); }

ParsedMailbox ParseMailbox(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return {std::nullopt, "adresse vide"};
    // Checked on the whole text before splitting, so no control byte can reach the name, the local
    // part or the domain.
    if (HasControl(text)) return {std::nullopt, "caractère de contrôle"};
    if (!IsValidUtf8(text)) return {std::nullopt, "octets qui ne sont pas de l'UTF-8"};
    std::string_view name;
    std::string_view address = text;
    if (const std::size_t open = FindUnquoted(text, '<'); open != std::string_view::npos) {
        const std::size_t close = FindUnquoted(text, '>', open);
        if (close == std::string_view::npos) return {std::nullopt, "« < » sans « > »"};
        if (close + 1 != text.size()) return {std::nullopt, "texte après « > »"};
        name = Trim(text.substr(0, open));
        address = Trim(text.substr(open + 1, close - open - 1));
        if (FindUnquoted(address, '<') != std::string_view::npos)
            return {std::nullopt, "« < » en trop"};
    } else if (FindUnquoted(text, '>') != std::string_view::npos) {
        return {std::nullopt, "« > » sans « < »"};
    } else if (FindUnquoted(text, ',') != std::string_view::npos ||
               FindUnquoted(text, ';') != std::string_view::npos) {
        return {std::nullopt, "plusieurs adresses, une seule attendue"};
    } else if (FindUnquoted(text, ' ') != std::string_view::npos ||
               FindUnquoted(text, '\t') != std::string_view::npos) {
        return {std::nullopt, "blanc dans l'adresse (un nom s'écrit « Nom <adresse> »)"};
    }
    // The last "@" splits, so a quoted local part such as "\"a@b\"@example.fr" may itself hold
    // one.
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return {std::nullopt, "pas de « @ »"};
    MailAddress mailbox;
    mailbox.name = Unquote(name);
    mailbox.local = std::string(address.substr(0, at));
    if (std::string why = CheckLocalPart(mailbox.local); !why.empty()) return {std::nullopt, why};
    std::string why;
    mailbox.domain = AsciiDomain(address.substr(at + 1), why);
    if (!why.empty()) return {std::nullopt, why};
    return {std::move(mailbox), {}};
}

ParsedMailboxList ParseMailboxList(std::string_view text) {
    ParsedMailboxList result;
    std::string pending;  // a name cut at its comma, waiting for its address
    bool quoted = false;
    bool angled = false;
    std::size_t start = 0;
    // The loop runs one step past the end with a virtual "," as terminator, so the last piece
    // takes the same path; separators inside quotes or angle brackets never cut.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ',';
        if (i < text.size()) {
            if (quoted && c == '\\') {
                ++i;
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (!quoted && c == '<') angled = true;
            if (!quoted && c == '>') angled = false;
            if (quoted || angled || (c != ',' && c != ';')) continue;
        }
        std::string piece = pending + std::string(text.substr(start, i - start));
        start = i + 1;
        pending.clear();
        if (Trim(piece).empty()) continue;
        if (piece.find('@') == std::string::npos && piece.find('<') == std::string::npos &&
            i < text.size()) {
            pending = piece + c;
            continue;
        }
        ParsedMailbox parsed = ParseMailbox(piece);
        // The first bad piece empties the list: the caller gets every mailbox or none.
        if (!parsed.mailbox) {
            result.mailboxes.clear();
            result.error = "« " + VisibleText(Trim(piece)) + " » : " + parsed.error;
            return result;
        }
        result.mailboxes.push_back(std::move(*parsed.mailbox));
    }
    if (result.mailboxes.empty()) result.error = "aucune adresse";
    return result;
}

}  // namespace sylke
