// The mail as text: header composition, recipients, dates, the body encoding and
// the reply-line parser. No network.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mail/CSmtpClient.h"
#include "mail/base64.h"
#include "mail/header_encoding.h"
#include "mail/header_reading.h"
#include "mail/mail_address.h"
#include "mail/mail_header.h"
#include "mail/quoted_printable.h"
#include "mail/smtp_error.h"
#include "mail/smtp_reply.h"

namespace sylke {
namespace {

// Splits at each CR LF and fails the current test if anything follows the last one. Callers
// therefore also check that their text ends with CR LF; that trailing piece is never returned.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
    return lines;
}

// The last lines of a single-part HTML header; the empty string is the blank line that ends the
// header.
const std::vector<std::string> kMimeLines = {"MIME-Version: 1.0",
                                             "Content-type: text/html; charset=UTF-8",
                                             "Content-Transfer-Encoding: quoted-printable", ""};

// Appended after each case's own lines, because in every single-part case FormatHeader writes the
// MIME lines last.
std::vector<std::string> WithMime(std::vector<std::string> lines) {
    lines.insert(lines.end(), kMimeLines.begin(), kMimeLines.end());
    return lines;
}

// fill sets up a new client. linesAfterMessageId is compared from the third line on, because Date
// and Message-ID change on each run.
struct HeaderCase {
    const char* name;
    std::function<void(CSmtpClient&)> fill;
    std::vector<std::string> linesAfterMessageId;
};

// Each case starts from a new CSmtpClient, so no setting carries over between cases. A field that
// is never set writes no line, while one set to empty text writes "Subject:".
TEST(FormatHeader, WritesTheLinesInOrder) {
    const std::array<HeaderCase, 10> cases = {{
        {"as the report sends it",
         [](CSmtpClient& c) {
             c.SetFrom("Sylke <sylke@example.org>");
             c.SetSenderAddress("sylke@example.org");
             c.SetSubject("Rapport auto : 06/12/2026");
             c.AddRecipient("admin@example.org", "");
             c.SetBody("<html></html>");
         },
         WithMime({"FROM: Sylke <sylke@example.org>", "To: <admin@example.org>",
                   "Subject: Rapport auto : 06/12/2026"})},
        {"two recipients joined by a comma",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "N1");
             c.AddRecipient("b@example.org", "");
         },
         WithMime({"To: N1 <a@example.org>, <b@example.org>"})},
        {"an empty subject is set, so it is written",
         [](CSmtpClient& c) {
             c.SetSubject("");
             c.AddRecipient("a@example.org", "");
         },
         WithMime({"To: <a@example.org>", "Subject:"})},
        {"never set: no FROM and no Subject line",
         [](CSmtpClient& c) { c.AddRecipient("a@example.org", ""); },
         WithMime({"To: <a@example.org>"})},
        {"the last subject wins",
         [](CSmtpClient& c) {
             c.SetSubject("first");
             c.SetSubject("second");
             c.AddRecipient("a@example.org", "");
         },
         WithMime({"To: <a@example.org>", "Subject: second"})},
        {"Cc joined, Bcc never named, X-Mailer and Reply-To when set",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             // CcList and BccList take MailAddress values directly, without AddRecipient's checks.
             c.CcList().emplace_back(MailAddress{"C", "c", "example.org"});
             c.CcList().emplace_back(MailAddress{"", "d", "example.org"});
             // The Bcc mailbox must appear in no expected line; it is used only as an envelope
             // recipient.
             c.BccList().emplace_back(MailAddress{"", "hidden", "example.org"});
             c.SetReplyTo("r@example.org");
             c.SetXMailer("Sylke");
         },
         WithMime({"To: <a@example.org>", "Cc: C <c@example.org>, <d@example.org>",
                   "X-Mailer: Sylke", "Reply-To: <r@example.org>"})},
        {"UTF-8 names go out as encoded-words, addresses as they are",
         [](CSmtpClient& c) {
             // Only the words outside ASCII are encoded: "Sauvegarde" and the addresses stay as
             // written.
             c.SetFrom("Sauvegarde Élodie <sauvegarde@example.org>");
             c.SetSubject("Écart");
             c.AddRecipient("a@example.org", "Zoë");
             c.CcList().emplace_back(MailAddress{"Hélène", "c", "example.org"});
         },
         WithMime({"FROM: Sauvegarde =?UTF-8?Q?=C3=89lodie?= <sauvegarde@example.org>",
                   "To: =?UTF-8?Q?Zo=C3=AB?= <a@example.org>",
                   "Cc: =?UTF-8?B?SMOpbMOobmU=?= <c@example.org>",
                   "Subject: =?UTF-8?B?w4ljYXJ0?="})},
        {"a name with specials is quoted, one that looks encoded is encoded",
         [](CSmtpClient& c) {
             // The From text's quotes and backslashes are kept as given. The recipient name looks
             // like an encoded-word, so it is itself base64-encoded, and a reader cannot decode
             // the original text as one.
             c.SetFrom("\"Dupont, Jean \\\"JD\\\"\" <jean@example.org>");
             c.AddRecipient("a@example.org", "=?UTF-8?B?w6k=?=");
         },
         WithMime({R"(FROM: "Dupont, Jean \"JD\"" <jean@example.org>)",
                   "To: =?UTF-8?B?PT9VVEYtOD9CP3c2az0/PQ==?= <a@example.org>"})},
        {"an internationalised domain in its ASCII form",
         [](CSmtpClient& c) {
             // Both domains are written in their ASCII (xn--) form in the header; the local parts
             // are untouched.
             c.SetFrom("Élodie <mailb@exämple.org>");
             c.AddRecipient("x@bücher.example", "");
         },
         WithMime({"FROM: =?UTF-8?Q?=C3=89lodie?= <mailb@xn--exmple-cua.org>",
                   "To: <x@xn--bcher-kva.example>"})},
        {"a text part makes the mail multipart/alternative",
         [](CSmtpClient& c) {
             // A text part replaces the single-part MIME lines with a multipart/alternative
             // Content-type, and the header then has no Content-Transfer-Encoding line.
             c.AddRecipient("a@example.org", "");
             c.SetTextBody("sylke: concordant");
         },
         {"To: <a@example.org>", "MIME-Version: 1.0",
          "Content-type: multipart/alternative; boundary=\"=_sylke_alternative\"", ""}},
    }};
    for (const HeaderCase& test : cases) {
        SCOPED_TRACE(test.name);
        CSmtpClient client;
        test.fill(client);
        // FormatHeader returns nullopt on failure and leaves the reason in LastError, which the
        // assertion prints.
        const auto header = client.FormatHeader();
        ASSERT_TRUE(header.has_value()) << client.LastError();
        const std::vector<std::string> lines = SplitCrLf(*header);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("DATE: ")) << lines[0];
        // The date is the current time, so only its length is compared, against a sample date of
        // fixed width.
        EXPECT_EQ(lines[0].size(), std::string("DATE: Sat, 12 Dec 2026 15:20:05 +0000").size());
        EXPECT_TRUE(lines[0].ends_with(" +0000")) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("Message-ID: <") && lines[1].ends_with(">")) << lines[1];
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
                  test.linesAfterMessageId);
    }
}

// Each refusal must print nothing and put its French reason in LastError. A Cc entry without a To
// counts as no recipient.
TEST(FormatHeader, RefusesWhatCannotBeWrittenSafely) {
    struct Case {
        const char* name;
        std::function<void(CSmtpClient&)> fill;
        const char* error;
    };
    const std::array<Case, 6> cases = {{
        {"no recipient", [](CSmtpClient&) {}, "pas de destinataire valide"},
        {"a Cc entry alone",
         [](CSmtpClient& c) {
             c.CcList().emplace_back(MailAddress{"", "c", "example.org"});
         },
         "pas de destinataire valide"},
        {"a subject that would add a header line",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             // A CR LF inside the subject would start a new "Bcc:" header line, so the whole
             // header is refused rather than cleaned.
             c.SetSubject("Rapport\r\nBcc: victim@example.org");
         },
         "en-tête du message impossible à écrire : saut de ligne dans un texte d'en-tête"},
        {"a From text with a bare line feed",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             c.SetFrom("Sylke\nX-Evil: 1");
         },
         "en-tête du message impossible à écrire : saut de ligne dans un texte d'en-tête"},
        {"a From text with two mailboxes",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             c.SetFrom("a@example.org, b@example.org");
         },
         "en-tête du message impossible à écrire : from « a@example.org, b@example.org » : "
         "plusieurs adresses, une seule attendue"},
        {"a header past its limit",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             // A subject of kMaxHeaderLength bytes, together with its field name and the other
             // lines, pushes the header past the limit the error message names.
             c.SetSubject(std::string(kMaxHeaderLength, 's'));
         },
         "en-tête du message impossible à écrire : en-tête de plus de 16384 octets"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CSmtpClient client;
        test.fill(client);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(client.FormatHeader().has_value());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(client.LastError(), test.error);
    }
}

// AddRecipient returns false and leaves ToList empty in these cases: an empty address, a CR or LF
// in the address or the name, a ">" that would close the angle brackets early, or a "Name
// <address>" form passed as the address.
TEST(AddRecipient, AcceptsOnlyAddressesThatStayOneLine) {
    struct Case {
        const char* address;
        const char* name;
        bool accepted;
    };
    const std::array<Case, 8> cases = {{
        {"a@example.org", "", true},
        {"a@example.org", "Admin Sylke", true},
        {"", "Admin", false},
        {"a@example.org\r\nRCPT TO: <b@example.org>", "", false},
        {"a@example.org", "Admin\nBcc: b@example.org", false},
        {"a@example.org>\r\n", "", false},
        {"a@example.org> NOTIFY=NEVER", "", false},
        {"Name <a@example.org>", "", false},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.address);
        CSmtpClient client;
        EXPECT_EQ(client.AddRecipient(test.address, test.name), test.accepted);
        EXPECT_EQ(client.ToList().size(), test.accepted ? 1u : 0u);
    }
}

// Seconds since the epoch are formatted in UTC. The third case checks a leap day at the last
// second of that day.
TEST(MailDate, IsRfc5322InUtcWithEnglishNames) {
    EXPECT_EQ(MailDate(1797088805), "Sat, 12 Dec 2026 15:20:05 +0000");
    EXPECT_EQ(MailDate(1796544309), "Sun, 06 Dec 2026 08:05:09 +0000");
    EXPECT_EQ(MailDate(1709251199), "Thu, 29 Feb 2024 23:59:59 +0000");
}

// Two ids from the same time and host differ, so something besides the time varies between calls.
// The host is cleaned of blanks, CR, LF and ">", and an empty host becomes "localhost".
TEST(MakeMessageId, IsUniqueAndCarriesACleanHostName) {
    const std::string first = MakeMessageId(1797088805, "mirror.example.org");
    const std::string second = MakeMessageId(1797088805, "mirror.example.org");
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.starts_with("<1797088805.")) << first;
    EXPECT_TRUE(first.ends_with("@mirror.example.org>")) << first;
    EXPECT_TRUE(MakeMessageId(0, "bad host\r\n>").ends_with("@badhost>"));
    EXPECT_TRUE(MakeMessageId(0, "").ends_with("@localhost>"));
}

// Decodes quoted-printable text back to LF-ended lines, for checking the encoder.
std::string DecodeQuotedPrintable(const std::string& encoded) {
    std::string out;
    for (const std::string& line : SplitCrLf(encoded)) {
        bool soft = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '=') {
                out += line[i];
            } else if (i + 1 == line.size()) {
                soft = true;
            } else {
                // std::stoi throws on digits that are not hexadecimal, which fails the test rather
                // than decoding wrongly.
                out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
        }
        if (!soft) {
            out += '\n';
        }
    }
    return out;
}

// The cases cover the characters that must be escaped: "=" itself, bytes past ASCII, a blank or
// tab before a line end, and a lone CR, which becomes =0D. "tab\t\r\n" shows that CR LF in the
// input counts as one line break.
TEST(EncodeQuotedPrintable, EncodesWhatIsNotPlainText) {
    struct Case {
        const char* input;
        const char* encoded;
    };
    const std::array<Case, 8> cases = {{
        {"<td>plain</td>\n", "<td>plain</td>\r\n"},
        {"a=b\n", "a=3Db\r\n"},
        {"Écart\n", "=C3=89cart\r\n"},
        {"trailing  \nnext\n", "trailing =20\r\nnext\r\n"},
        {"tab\t\r\n", "tab=09\r\n"},
        {"lone\rreturn", "lone=0Dreturn"},
        {"\n\n", "\r\n\r\n"},
        {"", ""},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(EncodeQuotedPrintable(test.input), test.encoded);
    }
}

// Each output line must stay within kMaxEncodedLineLength, hold only printable ASCII or tab, and
// not end in a blank or tab. Decoding must then give back the input exactly.
TEST(EncodeQuotedPrintable, BreaksLongLinesWithoutLosingABit) {
    std::string everyByte;
    // Every byte from 1 to 255 except CR and LF. The set is doubled so that soft breaks fall on
    // many different bytes and escapes.
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '\n' && byte != '\r') {
            everyByte += static_cast<char>(byte);
        }
    }
    // 74 x then é sits just past the limit, where é's six-character escape "=C3=A9" must not be
    // split by a soft break. The next three inputs sit around the limit, and the 300 blanks test a
    // run of escaped trailing space.
    const std::array<std::string, 6> inputs = {
        std::string(1500, 'x') + "\n",
        std::string(74, 'x') + "é\n",
        std::string(75, 'x') + "\n" + std::string(76, 'y') + "\n" + std::string(77, 'z') + "\n",
        std::string(75, 'x') + " \n",
        std::string(300, ' ') + "\n",
        everyByte + everyByte + "\n",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 80));
        const std::string encoded = EncodeQuotedPrintable(input);
        for (const std::string& line : SplitCrLf(encoded)) {
            EXPECT_LE(line.size(), kMaxEncodedLineLength) << line;
            for (const char c : line) {
                EXPECT_TRUE((c >= 32 && c <= 126) || c == '\t') << static_cast<int>(c);
            }
            if (!line.empty()) {
                EXPECT_TRUE(line.back() != ' ' && line.back() != '\t');
            }
        }
        EXPECT_EQ(DecodeQuotedPrintable(encoded), input);
    }
}

// A second dot is added to every line that starts with one, including a lone "." that would
// otherwise end DATA; dots elsewhere stay.
TEST(DotStuff, DoublesEveryLeadingDot) {
    EXPECT_EQ(DotStuff(".a\r\n..b\r\nc.d\r\n.\r\n"), "..a\r\n...b\r\nc.d\r\n..\r\n");
    EXPECT_EQ(DotStuff("no dot\r\n"), "no dot\r\n");
}

// A valid line is exactly three digits followed by a space, a hyphen or nothing. The hyphen means
// more lines follow (last is false), while a bare code such as "354" is the last line.
TEST(ParseReplyLine, IsStrict) {
    struct Case {
        const char* line;
        bool valid;
        int code;
        bool last;
    };
    const std::array<Case, 10> cases = {{
        {"220 mail.example.org ESMTP", true, 220, true},
        {"250-PIPELINING", true, 250, false},
        {"354", true, 354, true},
        {"550 ", true, 550, true},
        {"25 short", false, 0, false},
        {"2500 four digits", false, 0, false},
        {"abc text", false, 0, false},
        {"250_x", false, 0, false},
        {"", false, 0, false},
        {" 250 leading blank", false, 0, false},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        const auto parsed = ParseReplyLine(test.line);
        ASSERT_EQ(parsed.has_value(), test.valid);
        if (parsed) {
            EXPECT_EQ(parsed->code, test.code);
            EXPECT_EQ(parsed->last, test.last);
        }
    }
}

// Lines are joined with " / ". Control characters and stray bytes become \xNN or \r, and a long
// reply is cut with "...". In both cut cases nothing of the trailing escape or the two-byte é is
// kept, so no escape or character is split.
TEST(QuotedReply, IsOneLineThatATerminalShowsAsSent) {
    struct Case {
        const char* name;
        std::string reply;
        std::string quoted;
    };
    const Case cases[] = {
        {"lines joined", "550-5.1.1 first\r\n550 5.1.1 second\r\n",
         "550-5.1.1 first / 550 5.1.1 second"},
        {"control characters and stray bytes escaped", "550 \x1b[2J\x07\rno\xe9\r\n",
         "550 \\x1b[2J\\x07\\rno\\xe9"},
        {"cut, never inside an escape", "550 " + std::string(294, 'x') + "\x1b\x1b\r\n",
         "550 " + std::string(294, 'x') + "..."},
        {"cut, never inside a character", "550 " + std::string(295, 'x') + "é\r\n",
         "550 " + std::string(295, 'x') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuotedReply(c.reply), c.quoted);
    }
}

// Each case is encoded, then decoded by the test's own decoder. The last input is built with an
// explicit length of 11 so its NUL bytes are kept, and it also holds a two-byte character.
TEST(EncodeBase64, PadsEachLength) {
    const std::array<std::pair<std::string, std::string>, 5> cases = {{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {std::string("\0user\0p\xC3\xA0ss", 11), "AHVzZXIAcMOgc3M="},
    }};
    for (const auto& [bytes, encoded] : cases) {
        EXPECT_EQ(EncodeBase64(bytes), encoded);
        EXPECT_EQ(testing_support::DecodeBase64(encoded), bytes);
    }
}

// The encoded-words of a folded field ("B" or "Q"), decoded and joined; every word holds
// whole characters.
std::string DecodeWords(const std::string& field) {
    std::string decoded;
    for (std::size_t at = 0; (at = field.find("=?UTF-8?", at)) != std::string::npos;) {
        const char kind = field[at + 8];
        const std::size_t end = field.find("?=", at + 10);
        const std::string text = field.substr(at + 10, end - at - 10);
        const std::optional<std::string> decodable = testing_support::DecodeEncodedText(kind, text);
        EXPECT_TRUE(decodable.has_value()) << "not decodable: " << field.substr(at, end + 2 - at);
        const std::string part = decodable.value_or("");
        EXPECT_FALSE(part.empty());
        if (!part.empty()) {
            EXPECT_NE(static_cast<unsigned char>(part[0]) & 0xC0, 0x80);
        }
        decoded += part;
        at = end + 2;
    }
    return decoded;
}

// Every line stays within kFoldedLineLength, each continuation starts with a blank, and no line is
// all blanks. For plain-text cases the unfolded value must equal the input with its leading blank.
TEST(FoldField, KeepsEveryLineWithinItsLimits) {
    struct Case {
        const char* name;
        std::string field;
        std::vector<std::string> words;
        std::string unfolded;  // the value once CR LF are taken out; empty: encoded
    };
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += "é€😀";
    const std::string longName(1000, 'n');
    const Case cases[] = {
        {"a short subject stays on one line", "Subject",
         UnstructuredWords("Rapport auto : 12/12/2026 - concordant"),
         " Rapport auto : 12/12/2026 - concordant"},
        {"a long subject folds at its blanks", "Subject",
         UnstructuredWords(std::string(50, 'a') + " " + std::string(50, 'b') + " c"),
         " " + std::string(50, 'a') + " " + std::string(50, 'b') + " c"},
        {"a name of 43 bytes past ASCII", "FROM",
         MailboxWords(MailAddress{std::string(43, 'x') + "é", "a", "example.org"}), ""},
        {"a long run of accents", "Subject", UnstructuredWords(accents), ""},
        {"a from of 1000 characters", "FROM",
         MailboxWords(MailAddress{longName, "a", "example.org"}), ""},
        {"many recipients", "To",
         [] {
             std::vector<std::string> words;
             for (int i = 0; i < 30; ++i) {
                 // A comma goes on the last word of the previous mailbox, so mailboxes are
                 // separated as in a To list.
                 if (!words.empty()) words.back() += ',';
                 const auto mailbox = MailboxWords(MailAddress{"Admin", "admin", "example.org"});
                 words.insert(words.end(), mailbox.begin(), mailbox.end());
             }
             return words;
         }(),
         ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string field = FoldField(test.field, test.words);
        ASSERT_TRUE(field.ends_with("\r\n"));
        std::size_t start = 0;
        for (std::size_t end; (end = field.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            EXPECT_LE(end - start, kFoldedLineLength) << field.substr(start, end - start);
            // A continuation line starts with a blank; no line is blank.
            if (start > 0 && end + 2 <= field.size()) {
                EXPECT_EQ(field[start], ' ');
            }
            EXPECT_NE(field.substr(start, end - start).find_first_not_of(' '), std::string::npos);
        }
        // Drops the field name and its colon at the front, and the final CR LF at the end; the 3
        // is the colon plus CR LF.
        std::string unfolded =
            field.substr(test.field.size() + 1, field.size() - test.field.size() - 3);
        for (std::size_t at; (at = unfolded.find("\r\n")) != std::string::npos;)
            unfolded.erase(at, 2);
        if (!test.unfolded.empty()) {
            EXPECT_EQ(unfolded, test.unfolded);
        }
    }
    // The encoded-words of both long inputs must decode back to the exact original.
    EXPECT_EQ(DecodeWords(FoldField("Subject", UnstructuredWords(accents))), accents);
    EXPECT_EQ(DecodeWords(FoldField("FROM", PhraseWords(longName))), longName);
}

// Settings text is split into name, local part and domain, with the domain converted to ASCII
// form, or refused with a French reason. NeedsUtf8 is true for a local part past ASCII but false
// when only the domain was, since that domain has been converted.
TEST(ParseMailbox, ChecksAndSplitsWhatTheSettingsWrite) {
    struct Case {
        const char* text;
        std::optional<MailAddress> mailbox;
        const char* error;
    };
    const Case cases[] = {
        {"Sauvegarde Élodie <sauvegarde@example.org>",
         MailAddress{"Sauvegarde Élodie", "sauvegarde", "example.org"}, ""},
        {"  sylke@example.org ", MailAddress{"", "sylke", "example.org"}, ""},
        {"<a@example.org>", MailAddress{"", "a", "example.org"}, ""},
        {"\"Dupont, Jean\" <j@example.org>", MailAddress{"Dupont, Jean", "j", "example.org"}, ""},
        {"Élodie <mailb@exämple.org>", MailAddress{"Élodie", "mailb", "xn--exmple-cua.org"}, ""},
        {"élodie@example.org", MailAddress{"", "élodie", "example.org"}, ""},
        {"relay <root@[192.0.2.1]>", MailAddress{"relay", "root", "[192.0.2.1]"}, ""},
        {"Sauvegardes", std::nullopt, "pas de « @ »"},
        {"", std::nullopt, "adresse vide"},
        {"Nom <pas une adresse>", std::nullopt, "pas de « @ »"},
        {"Nom <a@example.org", std::nullopt, "« < » sans « > »"},
        {"Nom <a@example.org> SIZE=1", std::nullopt, "texte après « > »"},
        {"a <b> <c@example.org>", std::nullopt, "texte après « > »"},
        {"a@example.org SIZE=1", std::nullopt,
         "blanc dans l'adresse (un nom s'écrit « Nom <adresse> »)"},
        {"a..b@example.org", std::nullopt, "point mal placé avant « @ »"},
        {"a@exa_mple.org", std::nullopt, "domaine mal écrit après « @ »"},
        {"a@", std::nullopt, "rien après « @ »"},
        {"a@[\xc3\x9c]", std::nullopt, "adresse IP mal écrite après « @ »"},
        {"a@[1.2\"3]", std::nullopt, "adresse IP mal écrite après « @ »"},
        {"\xe9t\xe9@example.org", std::nullopt, "octets qui ne sont pas de l'UTF-8"},
        {"a@example.org\x1b[2J", std::nullopt, "caractère de contrôle"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const ParsedMailbox parsed = ParseMailbox(test.text);
        EXPECT_EQ(parsed.mailbox, test.mailbox);
        EXPECT_EQ(parsed.error, test.error);
    }
    EXPECT_TRUE(ParseMailbox("élodie@example.org").mailbox->NeedsUtf8());
    EXPECT_FALSE(ParseMailbox("Élodie <e@exämple.org>").mailbox->NeedsUtf8());
}

// A comma or semicolon outside a quoted name or before the "<" of a mailbox separates items, so
// "Dupont, Jean <...>" stays one. Empty items are skipped, and one bad item refuses the whole
// list, quoting that item in the error.
TEST(ParseMailboxList, SplitsAtCommasAndSemicolonsOutsideNames) {
    struct Case {
        const char* text;
        std::vector<std::string> addresses;  // empty: refused
        std::vector<std::string> names;
        const char* error;
    };
    const Case cases[] = {
        {"a@x.org, b@y.org", {"a@x.org", "b@y.org"}, {"", ""}, ""},
        {"a@x.org;b@y.org;", {"a@x.org", "b@y.org"}, {"", ""}, ""},
        {"Dupont, Jean <jean@example.fr>", {"jean@example.fr"}, {"Dupont, Jean"}, ""},
        {"\"B; C\" <b@y.org>, A <a@x.org>", {"b@y.org", "a@x.org"}, {"B; C", "A"}, ""},
        {"Admin <a@x.org>, élodie@exämple.org",
         {"a@x.org", "élodie@xn--exmple-cua.org"},
         {"Admin", ""},
         ""},
        {"a@x.org, Jean", {}, {}, "« Jean » : pas de « @ »"},
        {"a@x.org, b@@y.org", {}, {}, "« b@@y.org » : caractère « @ » interdit avant « @ »"},
        {" ; , ", {}, {}, "aucune adresse"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const ParsedMailboxList parsed = ParseMailboxList(test.text);
        std::vector<std::string> addresses, names;
        for (const MailAddress& m : parsed.mailboxes) {
            addresses.push_back(m.Address());
            names.push_back(m.name);
        }
        EXPECT_EQ(addresses, test.addresses);
        EXPECT_EQ(names, test.names);
        EXPECT_EQ(parsed.error, test.error);
    }
}

}  // namespace
}  // namespace sylke
