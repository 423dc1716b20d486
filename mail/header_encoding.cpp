#include "mail/header_encoding.h"

#include <algorithm>

#include "mail/base64.h"
#include "mail/visible_text.h"

namespace sylke {

namespace {

constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr std::string_view kWordEnd = "?=";
// The longest field name a piece must fit after, with its colon and blank: "Reply-To: ".
constexpr std::size_t kLongestFieldPrefix = 12;
// Whole groups of three bytes, in a word that fits after the longest field name.
constexpr std::size_t kBytesPerWord =
    (kFoldedLineLength - kLongestFieldPrefix - kWordStart.size() - kWordEnd.size()) / 4 * 3;
static_assert(kWordStart.size() + kWordEnd.size() + kBytesPerWord / 3 * 4 <=
              kMaxEncodedWordLength);
// A plain word longer than this would not fit on a line of its own after a field name.
constexpr std::size_t kLongestPlainWord = kFoldedLineLength - kLongestFieldPrefix;

bool IsPrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 32 && byte <= 126;
    });
}

// Quoted-printable or base64 encoded-words have this shape; a reader would decode it.
bool LooksEncoded(std::string_view text) { return text.find("=?") != std::string_view::npos; }

bool HasLongWord(std::string_view text) {
    std::size_t run = 0;
    for (const char c : text) {
        run = c == ' ' ? 0 : run + 1;
        if (run > kLongestPlainWord) return true;
    }
    return false;
}

bool IsAtomText(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Words of whole characters; bytes that are not UTF-8 shown escaped, so that every word
// decodes to valid UTF-8.
std::vector<std::string> EncodedWords(std::string_view text) {
    std::string valid;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0 || static_cast<unsigned char>(text[at]) < 0x20 ||
            text[at] == 0x7F) {
            valid += VisibleText(text.substr(at, 1));
            ++at;
        } else {
            valid.append(text.substr(at, length));
            at += length;
        }
    }
    std::vector<std::string> words;
    std::string_view rest = valid;
    while (!rest.empty()) {
        std::size_t take = std::min(rest.size(), kBytesPerWord);
        while (take < rest.size() && take > 0 &&
               (static_cast<unsigned char>(rest[take]) & 0xC0) == 0x80) {
            --take;
        }
        std::string word(kWordStart);
        word.append(EncodeBase64(rest.substr(0, take))).append(kWordEnd);
        words.push_back(std::move(word));
        rest.remove_prefix(take);
    }
    return words;
}

std::vector<std::string> SplitAtBlanks(std::string_view text) {
    std::vector<std::string> words;
    for (;;) {
        const std::size_t blank = text.find(' ');
        words.emplace_back(text.substr(0, blank));
        if (blank == std::string_view::npos) return words;
        text.remove_prefix(blank + 1);
    }
}

}  // namespace

std::vector<std::string> UnstructuredWords(std::string_view text) {
    if (text.empty()) return {};
    // Blanks that folding could not keep (leading, trailing, in runs) are kept encoded.
    if (!IsPrintableAscii(text) || LooksEncoded(text) || HasLongWord(text) ||
        text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string_view::npos) {
        return EncodedWords(text);
    }
    return SplitAtBlanks(text);
}

std::vector<std::string> PhraseWords(std::string_view name) {
    if (name.empty()) return {};
    if (!IsPrintableAscii(name) || LooksEncoded(name) || HasLongWord(name)) {
        return EncodedWords(name);
    }
    const bool atoms = name.front() != ' ' && name.back() != ' ' &&
                       name.find("  ") == std::string_view::npos &&
                       std::all_of(name.begin(), name.end(),
                                   [](char c) { return c == ' ' || IsAtomText(c); });
    if (atoms) return SplitAtBlanks(name);
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // A quoted-string is kept whole; one too long for a line goes out encoded instead.
    if (quoted.size() > kLongestPlainWord) return EncodedWords(name);
    return {quoted};
}

std::vector<std::string> MailboxWords(const MailAddress& mailbox) {
    std::vector<std::string> words = PhraseWords(mailbox.name);
    words.push_back("<" + mailbox.Address() + ">");
    return words;
}

std::string FoldField(std::string_view name, const std::vector<std::string>& words) {
    std::string field(name);
    field += ':';
    std::size_t lineStart = 0;
    bool lineHasWord = false;
    for (const std::string& word : words) {
        if (lineHasWord &&
            field.size() - lineStart + 1 + word.size() > kFoldedLineLength) {
            field += "\r\n";
            lineStart = field.size();
        }
        field += ' ';
        field += word;
        lineHasWord = true;
    }
    field += "\r\n";
    return field;
}

}  // namespace sylke
