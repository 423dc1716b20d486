// Addresses as the settings write them, and the header fields made of them: every mailbox
// that parses comes out in lines within their limits, and reads back to the same name and
// address; so does any subject.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mail/header_encoding.h"
#include "mail/header_reading.h"
#include "mail/mail_address.h"
#include "text/visible_text.h"

namespace {

using sylke::fuzz::TakeField;
using sylke::testing_support::Shown;

// The field's value unfolded (CR LF removed), after "Name:".
std::string Unfold(const std::string& field, std::size_t nameLength) {
    // The field is "Name:" + value + CR LF, so the value starts past the colon and loses its last
    // two octets. With "To: <a@b>\r\n" and nameLength 2, this gives " <a@b>", and the leading
    // blank stays for callers to skip.
    std::string value = field.substr(nameLength + 1, field.size() - nameLength - 3);
    // Only CR LF goes, so the blank that begins each continuation remains and reads back as the
    // one space the fold replaced.
    for (std::size_t at; (at = value.find("\r\n")) != std::string::npos;) value.erase(at, 2);
    return value;
}

// Lines within RFC 5322 and 2047, each ended by CR LF, continuations starting with a blank.
void CheckLines(const std::string& field, bool shortPieces) {
    FUZZ_CHECK(field.ends_with("\r\n"), "a field ends with CR LF");
    std::size_t start = 0;
    for (std::size_t end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string_view line(field.data() + start, end - start);
        // The 998 limit counts the line without its CR LF.
        FUZZ_CHECK(line.size() <= sylke::kMaxHeaderLineLength, "no line past 998");
        if (shortPieces) FUZZ_CHECK(line.size() <= sylke::kFoldedLineLength, "no line past 76");
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                   "no stray line break");
        // Every line after the first is a continuation.
        if (start > 0) FUZZ_CHECK(!line.empty() && line[0] == ' ', "continuations fold at a blank");
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "no control character");
        }
    }
    // The field ends with CR LF, so the loop stops exactly at its end; octets after the last CR LF
    // leave start short.
    FUZZ_CHECK(start == field.size(), "nothing after the last CR LF");
}

// One encoded-word's text, "B" or "Q", checked to hold UTF-8.
std::string DecodeWord(std::string_view word) {
    FUZZ_CHECK(word.size() <= sylke::kMaxEncodedWordLength, "an encoded-word within 75");
    // A word is "=?UTF-8?X?text?=": index 8 holds the encoding letter, and 12 is the 10 octets
    // before the text plus the closing "?=".
    FUZZ_CHECK(word.size() >= 12 && (word[8] == 'B' || word[8] == 'Q') && word[9] == '?',
               "an encoded-word of UTF-8, B or Q");
    const std::string_view text = word.substr(10, word.size() - 12);
    if (word[8] == 'Q') {
        for (const char c : text) {
            // '=' is in the barred set but allowed here, since it begins escapes; the rest of the
            // set may not appear in a Q word inside a phrase.
            FUZZ_CHECK(c == '=' || std::string_view("?= \t\"(),.:;<>@[\\]").find(c) ==
                                       std::string_view::npos,
                       "Q holds what a phrase may hold");
        }
    }
    const std::optional<std::string> decodable =
        sylke::testing_support::DecodeEncodedText(word[8], text);
    FUZZ_CHECK(decodable.has_value(), "base64 alphabet only, whole escapes");
    const std::string& part = *decodable;
    for (std::size_t i = 0; i < part.size();) {
        // A length of 0 means no whole character starts at i, so a character split across two
        // encoded-words fails here.
        const std::size_t length = sylke::Utf8SequenceLength(part, i);
        FUZZ_CHECK(length != 0, "an encoded-word holds whole UTF-8 characters");
        i += length;
    }
    return part;
}

// A value as RFC 2047 6.2 reads it: the blank between two encoded-words goes, any other
// stays; quotes mean something in a phrase only.
std::string DecodePieces(std::string_view value, bool phrase) {
    std::string decoded;
    bool lastEncoded = false;
    bool first = true;
    std::size_t i = 0;
    while (i < value.size()) {
        bool blank = false;
        // A run of blanks collapses into one flag.
        while (i < value.size() && value[i] == ' ') {
            blank = true;
            ++i;
        }
        // This is only reached after skipping blanks, so trailing blanks read as one space.
        if (i == value.size()) {
            decoded += blank ? " " : "";
            break;
        }
        std::string token;
        bool encoded = false;
        // In a phrase, a quoted-string is one token, and a backslash takes the next octet as it
        // is.
        if (phrase && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\') ++i;
                token += value[i];
            }
            FUZZ_CHECK(i < value.size(), "a quoted-string is closed");
            ++i;
        } else {
            // find gives npos when no blank follows, and min clamps it to the value's end.
            const std::size_t end = std::min(value.find(' ', i), value.size());
            const std::string_view word = value.substr(i, end - i);
            encoded = word.starts_with("=?UTF-8?") && word.ends_with("?=");
            token = encoded ? DecodeWord(word) : std::string(word);
            i = end;
        }
        // With "=?UTF-8?Q?a?= =?UTF-8?Q?b?=" the blank goes, giving "ab"; with "x =?UTF-8?Q?a?="
        // it stays, giving "x a". Blanks before the first token are dropped.
        if (!first && blank && !(lastEncoded && encoded)) decoded += ' ';
        decoded += token;
        lastEncoded = encoded;
        first = false;
    }
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    // The input is the mailbox list, a NUL, then the subject.
    const std::string_view list = TakeField(data);
    const std::string_view subject = data;

    const sylke::ParsedMailboxList parsed = sylke::ParseMailboxList(list);
    // Exactly one of the two is filled.
    FUZZ_CHECK(parsed.error.empty() != parsed.mailboxes.empty(), "a list or a reason");
    for (const sylke::MailAddress& mailbox : parsed.mailboxes) {
        FUZZ_CHECK(!mailbox.local.empty() && !mailbox.domain.empty(), "both halves");
        FUZZ_CHECK(mailbox.local.size() <= sylke::kMaxLocalPartLength, "local part within 64");
        for (const char c : mailbox.domain) {
            FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "the domain is ASCII");
        }
        const std::vector<std::string> words = sylke::MailboxWords(mailbox);
        const std::string field = sylke::FoldField("To", words);
        // Lines are held to 76 only when the bracketed address takes at most 60 octets; otherwise
        // only the 998 limit is checked.
        CheckLines(field, mailbox.Address().size() + 2 <= 60);
        // Read back: the address in its brackets, the name before it.
        const std::string value = Unfold(field, 2);
        const std::string bracketed = "<" + mailbox.Address() + ">";
        FUZZ_CHECK(value.ends_with(bracketed), "the address reads back, in brackets");
        // open is where "<" starts; the value begins with the blank after "To:", so open 1 means
        // no name.
        const std::size_t open = value.size() - bracketed.size();
        FUZZ_CHECK(open == 1 || value[open - 1] == ' ', "a blank before the brackets");
        // The name runs from after that first blank to before the blank ahead of "<". With " Ann
        // <a@b>", open is 5 and this gives "Ann".
        const std::string name =
            open == 1 ? std::string()
                      : DecodePieces(std::string_view(value).substr(1, open - 2), true);
        FUZZ_CHECK(name == Shown(mailbox.name), "the name reads back");
        // Parsed again, the mailbox as it went out is the same mailbox.
        if (value.find("=?") == std::string::npos && !mailbox.NeedsUtf8()) {
            const sylke::ParsedMailbox again = sylke::ParseMailbox(value.substr(1));
            FUZZ_CHECK(again.mailbox && *again.mailbox == mailbox, "the header parses back");
        }
    }

    const std::string field = sylke::FoldField("Subject", sylke::UnstructuredWords(subject));
    CheckLines(field, true);
    // 7 is the length of "Subject". An empty subject is compared as an empty value without
    // unfolding.
    const std::string value = subject.empty() ? "" : Unfold(field, 7).substr(1);
    // Quotes are plain text in a subject, so this call decodes with phrase false.
    FUZZ_CHECK(DecodePieces(value, false) == Shown(subject), "the subject reads back");
    return 0;
}
