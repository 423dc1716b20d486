// Addresses as the settings write them, and the header fields made of them: every mailbox
// that parses comes out in lines within their limits, and reads back to the same name and
// address; so does any subject.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "mail/header_encoding.h"
#include "mail/mail_address.h"
#include "mail/visible_text.h"

namespace {

using sylke::fuzz::TakeField;

std::string DecodeBase64(std::string_view text) {
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const std::size_t value = alphabet.find(c);
        FUZZ_CHECK(value != std::string_view::npos, "base64 alphabet only");
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The field's value unfolded (CR LF removed), after "Name:".
std::string Unfold(const std::string& field, std::size_t nameLength) {
    std::string value = field.substr(nameLength + 1, field.size() - nameLength - 3);
    for (std::size_t at; (at = value.find("\r\n")) != std::string::npos;) value.erase(at, 2);
    return value;
}

// Lines within RFC 5322 and 2047, each ended by CR LF, continuations starting with a blank.
void CheckLines(const std::string& field, bool shortPieces) {
    FUZZ_CHECK(field.ends_with("\r\n"), "a field ends with CR LF");
    std::size_t start = 0;
    for (std::size_t end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string_view line(field.data() + start, end - start);
        FUZZ_CHECK(line.size() <= sylke::kMaxHeaderLineLength, "no line past 998");
        if (shortPieces) FUZZ_CHECK(line.size() <= sylke::kFoldedLineLength, "no line past 76");
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
                   "no stray line break");
        if (start > 0) FUZZ_CHECK(!line.empty() && line[0] == ' ', "continuations fold at a blank");
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK(byte >= 0x20 && byte != 0x7F, "no control character");
        }
    }
    FUZZ_CHECK(start == field.size(), "nothing after the last CR LF");
}

// Decodes a run of pieces that UnstructuredWords or PhraseWords made; quotes mean something
// in a phrase only.
std::string DecodePieces(std::string_view value, bool phrase) {
    if (value.find("=?UTF-8?B?") == std::string_view::npos) {
        std::string plain(value);
        if (phrase && plain.size() >= 2 && plain.front() == '"' && plain.back() == '"') {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < plain.size(); ++i) {
                if (plain[i] == '\\') ++i;
                unquoted += plain[i];
            }
            return unquoted;
        }
        return plain;
    }
    std::string decoded;
    for (std::size_t at = 0; (at = value.find("=?UTF-8?B?", at)) != std::string_view::npos;) {
        const std::size_t end = value.find("?=", at + 10);
        FUZZ_CHECK(end != std::string_view::npos, "an encoded-word is closed");
        FUZZ_CHECK(end + 2 - at <= sylke::kMaxEncodedWordLength, "an encoded-word within 75");
        const std::string part =
            DecodeBase64(value.substr(at + 10, end - at - 10));
        for (std::size_t i = 0; i < part.size();) {
            const std::size_t length = sylke::Utf8SequenceLength(part, i);
            FUZZ_CHECK(length != 0, "an encoded-word holds UTF-8");
            i += length;
        }
        decoded += part;
        at = end + 2;
    }
    return decoded;
}

// What a reader shows of a name: control characters and non-UTF-8 bytes are escaped.
std::string Shown(std::string_view text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sylke::Utf8SequenceLength(text, at);
        const auto byte = static_cast<unsigned char>(text[at]);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            shown += sylke::VisibleText(text.substr(at, 1));
            ++at;
        } else {
            shown.append(text.substr(at, length));
            at += length;
        }
    }
    return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    const std::string_view list = TakeField(data);
    const std::string_view subject = data;

    const sylke::ParsedMailboxList parsed = sylke::ParseMailboxList(list);
    FUZZ_CHECK(parsed.error.empty() != parsed.mailboxes.empty(), "a list or a reason");
    for (const sylke::MailAddress& mailbox : parsed.mailboxes) {
        FUZZ_CHECK(!mailbox.local.empty() && !mailbox.domain.empty(), "both halves");
        FUZZ_CHECK(mailbox.local.size() <= sylke::kMaxLocalPartLength, "local part within 64");
        for (const char c : mailbox.domain) {
            FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "the domain is ASCII");
        }
        const std::vector<std::string> words = sylke::MailboxWords(mailbox);
        const std::string field = sylke::FoldField("To", words);
        CheckLines(field, mailbox.Address().size() + 2 <= 60);
        // Read back: the address in its brackets, the name before it.
        const std::string value = Unfold(field, 2);
        const std::string bracketed = "<" + mailbox.Address() + ">";
        FUZZ_CHECK(value.ends_with(bracketed), "the address reads back, in brackets");
        const std::size_t open = value.size() - bracketed.size();
        FUZZ_CHECK(open == 1 || value[open - 1] == ' ', "a blank before the brackets");
        const std::string name =
            open == 1 ? std::string() : DecodePieces(std::string_view(value).substr(1, open - 2), true);
        FUZZ_CHECK(name == Shown(mailbox.name), "the name reads back");
        // Parsed again, the mailbox as it went out is the same mailbox.
        if (value.find("=?") == std::string::npos && !mailbox.NeedsUtf8()) {
            const sylke::ParsedMailbox again = sylke::ParseMailbox(value.substr(1));
            FUZZ_CHECK(again.mailbox && *again.mailbox == mailbox, "the header parses back");
        }
    }

    const std::string field = sylke::FoldField("Subject", sylke::UnstructuredWords(subject));
    CheckLines(field, true);
    const std::string value = subject.empty() ? "" : Unfold(field, 7).substr(1);
    FUZZ_CHECK(DecodePieces(value, false) == Shown(subject), "the subject reads back");
    return 0;
}
