#include "mail/header_encoding.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "mail/base64.h"
#include "text/visible_text.h"

namespace sylke {

namespace {

constexpr std::string_view kWordStartB = "=?UTF-8?B?";
constexpr std::string_view kWordStartQ = "=?UTF-8?Q?";
constexpr std::string_view kWordEnd = "?=";
// The longest field name a piece must fit after, with its colon and blank: "Reply-To: ".
constexpr std::size_t kLongestFieldPrefix = 12;
// A word, plain or encoded, longer than this would not fit on a line of its own after a field
// name.
constexpr std::size_t kLongestWord = kFoldedLineLength - kLongestFieldPrefix;
static_assert(kLongestWord <= kMaxEncodedWordLength);
static_assert(kWordStartB.size() == kWordStartQ.size());
// What the encoded text may take of an encoded-word, its start and end aside.
constexpr std::size_t kWordPayload = kLongestWord - kWordStartB.size() - kWordEnd.size();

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
        if (run > kLongestWord) return true;
    }
    return false;
}

bool IsAtomText(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// RFC 2047 5(3): what "Q" leaves as it is, even inside a display name.
bool IsQLiteral(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

std::size_t QLength(std::string_view bytes) {
    std::size_t length = 0;
    for (const char c : bytes) length += IsQLiteral(c) || c == ' ' ? 1 : 3;
    return length;
}

std::size_t BLength(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

std::string EncodeQ(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsQLiteral(c)) {
            out += c;
        } else if (c == ' ') {
            out += '_';
        } else {
            out += '=';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// The text with control characters and bytes that are not UTF-8 shown escaped, as the
// terminal lines show them: what goes out encoded then decodes to valid UTF-8.
std::string Printable(std::string_view text) {
    std::string valid;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0 || static_cast<unsigned char>(text[at]) < 0x20 || text[at] == 0x7F) {
            valid += VisibleText(text.substr(at, 1));
            ++at;
        } else {
            valid.append(text.substr(at, length));
            at += length;
        }
    }
    return valid;
}

// Encoded-words of whole characters, each "Q" or "B", whichever is shorter, each short
// enough for a line of its own. Adjacent words decode to one run of text (RFC 2047 6.2).
std::vector<std::string> EncodedWords(std::string_view text) {
    const std::string valid = Printable(text);
    std::vector<std::string> words;
    std::string_view rest = valid;
    while (!rest.empty()) {
        std::size_t take = 0;
        std::size_t q = 0;
        while (take < rest.size()) {
            const std::size_t length = std::max<std::size_t>(1, Utf8SequenceLength(rest, take));
            const std::size_t nextQ = q + QLength(rest.substr(take, length));
            if (take > 0 && std::min(nextQ, BLength(take + length)) > kWordPayload) break;
            q = nextQ;
            take += length;
        }
        const std::string_view chunk = rest.substr(0, take);
        const bool useQ = q <= BLength(take);
        std::string word(useQ ? kWordStartQ : kWordStartB);
        word.append(useQ ? EncodeQ(chunk) : EncodeBase64(chunk)).append(kWordEnd);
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
    if (!IsPrintableAscii(text) || LooksEncoded(text) || HasLongWord(text) || text.front() == ' ' ||
        text.back() == ' ' || text.find("  ") != std::string_view::npos) {
        return EncodedWords(text);
    }
    return SplitAtBlanks(text);
}

namespace {

bool NeedsEncoding(std::string_view word) {
    return !IsPrintableAscii(word) || LooksEncoded(word) || word.size() > kLongestWord;
}

// Printable ASCII as atoms, or as one quoted-string when it holds specials; none when a
// quoted-string would not fit on a line.
std::optional<std::vector<std::string>> PlainPhrase(std::string_view text,
                                                    bool keepBlanks = false) {
    const bool atoms = !keepBlanks && std::all_of(text.begin(), text.end(),
                                                  [](char c) { return c == ' ' || IsAtomText(c); });
    if (atoms) return SplitAtBlanks(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    if (quoted.size() > kLongestWord) return std::nullopt;
    return std::vector<std::string>{quoted};
}

}  // namespace

std::vector<std::string> PhraseWords(std::string_view name) {
    if (name.empty()) return {};
    // Blanks that a reader would drop or fold away are kept inside one encoding.
    if (name.front() == ' ' || name.back() == ' ' || name.find("  ") != std::string_view::npos) {
        if (IsPrintableAscii(name) && !LooksEncoded(name)) {
            if (auto plain = PlainPhrase(name, true)) return *plain;
        }
        return EncodedWords(name);
    }
    // Word by word: runs of plain words stay readable, runs of the others go encoded
    // together, so that no two encoded-words stand side by side where a run can be one.
    std::vector<std::string> pieces;
    const std::vector<std::string> words = SplitAtBlanks(name);
    for (std::size_t i = 0; i < words.size();) {
        const bool encode = NeedsEncoding(words[i]);
        std::string run = words[i];
        std::size_t next = i + 1;
        while (next < words.size() && NeedsEncoding(words[next]) == encode) {
            run += ' ';
            run += words[next++];
        }
        if (encode) {
            const std::vector<std::string> encoded = EncodedWords(run);
            pieces.insert(pieces.end(), encoded.begin(), encoded.end());
        } else if (const auto plain = PlainPhrase(run)) {
            pieces.insert(pieces.end(), plain->begin(), plain->end());
        } else {
            // Encoded beside encoded runs, its blanks would be lost: all of it goes encoded.
            return EncodedWords(name);
        }
        i = next;
    }
    return pieces;
}

std::vector<std::string> MailboxWords(const MailAddress& mailbox) {
    std::vector<std::string> words = PhraseWords(mailbox.name);
    // Built in place: "<" + a temporary string trips GCC 12's -Wrestrict at -O2.
    std::string address(1, '<');
    address += mailbox.Address();
    address += '>';
    words.push_back(std::move(address));
    return words;
}

std::string FoldField(std::string_view name, const std::vector<std::string>& words) {
    std::string field(name);
    field += ':';
    std::size_t lineStart = 0;
    bool lineHasWord = false;
    for (const std::string& word : words) {
        if (lineHasWord && field.size() - lineStart + 1 + word.size() > kFoldedLineLength) {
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
