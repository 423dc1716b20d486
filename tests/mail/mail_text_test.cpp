// The mail as text: header composition, recipients, dates, the body encoding and
// the reply-line parser. No network.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "mail/CSmtpClient.h"
#include "mail/base64.h"
#include "mail/header_encoding.h"
#include "mail/mail_address.h"
#include "mail/mail_header.h"
#include "mail/quoted_printable.h"
#include "mail/smtp_reply.h"

namespace sylke {
namespace {

std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
    return lines;
}

const std::vector<std::string> kMimeLines = {"MIME-Version: 1.0",
                                             "Content-type: text/html; charset=UTF-8",
                                             "Content-Transfer-Encoding: quoted-printable", ""};

std::vector<std::string> WithMime(std::vector<std::string> lines) {
    lines.insert(lines.end(), kMimeLines.begin(), kMimeLines.end());
    return lines;
}

struct HeaderCase {
    const char* name;
    std::function<void(CSmtpClient&)> fill;
    std::vector<std::string> linesAfterMessageId;
};

TEST(FormatHeader, WritesTheLinesInOrder) {
    const std::array<HeaderCase, 8> cases = {{
        {"as the report sends it",
         [](CSmtpClient& c) {
             c.SetFrom("Sylke");
             c.SetSenderAddress("sylke@example.org");
             c.SetSubject("Rapport auto : 06/12/2026");
             c.AddRecipient("admin@example.org", "");
             c.SetBody("<html></html>");
         },
         WithMime(
             {"FROM: Sylke", "To: <admin@example.org>", "Subject: Rapport auto : 06/12/2026"})},
        {"two recipients joined by a bare comma",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "N1");
             c.AddRecipient("b@example.org", "");
         },
         WithMime({"To: N1<a@example.org>,<b@example.org>"})},
        {"empty subject and From are set, so they are written",
         [](CSmtpClient& c) {
             c.SetFrom("");
             c.SetSubject("");
             c.AddRecipient("a@example.org", "");
         },
         WithMime({"FROM: ", "To: <a@example.org>", "Subject: "})},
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
             c.CcList().emplace_back("c@example.org", "C");
             c.CcList().emplace_back("d@example.org", "");
             c.BccList().emplace_back("hidden@example.org", "");
             c.SetReplyTo("r@example.org");
             c.SetXMailer("Sylke");
         },
         WithMime({"To: <a@example.org>", "Cc: C<c@example.org>,<d@example.org>", "X-Mailer: Sylke",
                   "Reply-To: r@example.org"})},
        {"UTF-8 texts go out as encoded-words, addresses as they are",
         [](CSmtpClient& c) {
             c.SetFrom("Sauvegarde Élodie <sauvegarde@example.org>");
             c.SetSubject("Écart");
             c.AddRecipient("a@example.org", "Zoë");
             c.CcList().emplace_back("c@example.org", "Hélène ");
         },
         WithMime({"FROM: =?UTF-8?B?U2F1dmVnYXJkZSDDiWxvZGll?= <sauvegarde@example.org>",
                   "To: =?UTF-8?B?Wm/Dqw==?= <a@example.org>",
                   "Cc: =?UTF-8?B?SMOpbMOobmU=?= <c@example.org>",
                   "Subject: =?UTF-8?B?w4ljYXJ0?="})},
        {"a From text with no address is encoded whole",
         [](CSmtpClient& c) {
             c.SetFrom("Sauvegardes été");
             c.AddRecipient("a@example.org", "");
         },
         WithMime({"FROM: =?UTF-8?B?U2F1dmVnYXJkZXMgw6l0w6k=?=", "To: <a@example.org>"})},
    }};
    for (const HeaderCase& test : cases) {
        SCOPED_TRACE(test.name);
        CSmtpClient client;
        test.fill(client);
        testing::internal::CaptureStdout();
        const auto header = client.FormatHeader();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(header.has_value());
        const std::vector<std::string> lines = SplitCrLf(*header);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("DATE: ")) << lines[0];
        EXPECT_EQ(lines[0].size(), std::string("DATE: Sat, 12 Dec 2026 15:20:05 +0000").size());
        EXPECT_TRUE(lines[0].ends_with(" +0000")) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("Message-ID: <") && lines[1].ends_with(">")) << lines[1];
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
                  test.linesAfterMessageId);
    }
}

TEST(FormatHeader, RefusesWhatCannotBeWrittenSafely) {
    struct Case {
        const char* name;
        std::function<void(CSmtpClient&)> fill;
        const char* diagnostic;
    };
    const std::array<Case, 6> cases = {{
        {"no recipient", [](CSmtpClient&) {}, "Please add a message recipient!\r\n"},
        {"a Cc entry alone", [](CSmtpClient& c) { c.CcList().emplace_back("c@example.org", ""); },
         "Please add a message recipient!\r\n"},
        {"a subject that would add a header line",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             c.SetSubject("Rapport\r\nBcc: victim@example.org");
         },
         "Line break in a header text\r\n"},
        {"a From text with a bare line feed",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             c.SetFrom("Sylke\nX-Evil: 1");
         },
         "Line break in a header text\r\n"},
        {"a Cc entry with a line break",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             c.CcList().emplace_back();
             c.CcList().back().SetText("x\r\nBcc: <victim@example.org>");
         },
         "Line break in a header text\r\n"},
        {"a header past its limit",
         [](CSmtpClient& c) {
             c.AddRecipient("a@example.org", "");
             c.SetSubject(std::string(kMaxHeaderLength, 's'));
         },
         "Message header too long\r\n"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CSmtpClient client;
        test.fill(client);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(client.FormatHeader().has_value());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), test.diagnostic);
    }
}

TEST(FormatHeader, FillsItsLimitExactly) {
    CSmtpClient client;
    client.AddRecipient("a@example.org", "");
    client.SetSubject("");
    const std::size_t base = client.FormatHeader()->size();
    client.SetSubject(std::string(kMaxHeaderLength - base, 's'));
    const auto full = client.FormatHeader();
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->size(), kMaxHeaderLength);
    client.SetSubject(std::string(kMaxHeaderLength - base + 1, 's'));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client.FormatHeader().has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Message header too long\r\n");
}

TEST(AddRecipient, AcceptsOnlyAddressesThatStayOneLine) {
    struct Case {
        const char* address;
        const char* name;
        bool accepted;
    };
    const std::array<Case, 7> cases = {{
        {"a@example.org", "", true},
        {"a@example.org", "Admin Sylke", true},
        {"", "Admin", false},
        {"a@example.org\r\nRCPT TO: <b@example.org>", "", false},
        {"a@example.org", "Admin\nBcc: b@example.org", false},
        {"a@example.org>\r\n", "", false},
        {"a@example.org> NOTIFY=NEVER", "", false},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.address);
        CSmtpClient client;
        EXPECT_EQ(client.AddRecipient(test.address, test.name), test.accepted);
        EXPECT_EQ(client.ToList().size(), test.accepted ? 1u : 0u);
    }
}

TEST(CMailRecipient, KeepsTheHeaderTextAndTheEnvelopeAddress) {
    struct Case {
        const char* address;
        const char* name;
        const char* text;
    };
    const std::array<Case, 3> cases = {{
        {"a@example.org", "", "<a@example.org>"},
        {"a@example.org", "N1", "N1<a@example.org>"},
        // A "<" in the name must not move the envelope address.
        {"a@example.org", "x<y", "x<y<a@example.org>"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const CMailRecipient entry(test.address, test.name);
        EXPECT_EQ(entry.GetText(), test.text);
        EXPECT_EQ(entry.GetAddress(), test.address);
    }
    CMailRecipient entry;
    entry.SetText("");
    EXPECT_FALSE(entry.GetText().has_value());
    entry.SetText("<b@example.org>");
    entry.SetText("");
    EXPECT_EQ(entry.GetText(), "<b@example.org>");
}

TEST(MailDate, IsRfc5322InUtcWithEnglishNames) {
    EXPECT_EQ(MailDate(1797088805), "Sat, 12 Dec 2026 15:20:05 +0000");
    EXPECT_EQ(MailDate(1796544309), "Sun, 06 Dec 2026 08:05:09 +0000");
    EXPECT_EQ(MailDate(1709251199), "Thu, 29 Feb 2024 23:59:59 +0000");
}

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

TEST(EncodeQuotedPrintable, BreaksLongLinesWithoutLosingABit) {
    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '\n' && byte != '\r') {
            everyByte += static_cast<char>(byte);
        }
    }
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

TEST(DotStuff, DoublesEveryLeadingDot) {
    EXPECT_EQ(DotStuff(".a\r\n..b\r\nc.d\r\n.\r\n"), "..a\r\n...b\r\nc.d\r\n..\r\n");
    EXPECT_EQ(DotStuff("no dot\r\n"), "no dot\r\n");
}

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

std::string DecodeBase64(std::string_view text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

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
        EXPECT_EQ(DecodeBase64(encoded), bytes);
    }
}

TEST(EncodeHeaderText, LongTextsFoldIntoWholeCharacterWords) {
    const std::array<std::string, 3> texts = {
        std::string(100, 'x') + "é",
        [] {
            std::string accents;
            for (int i = 0; i < 60; ++i) accents += "é€😀";
            return accents;
        }(),
        "Rapport auto : 12/12/2026 - DIFFÉRENT",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string encoded = EncodeHeaderText(text);
        std::string decoded;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = encoded.find("\r\n ", start);
            const std::string word = encoded.substr(start, end - start);
            ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
            EXPECT_LE(word.size(), kMaxEncodedWordLength);
            const std::string part = DecodeBase64(word.substr(10, word.size() - 12));
            // Each word decodes to whole characters: it never starts inside one.
            ASSERT_FALSE(part.empty());
            EXPECT_NE(static_cast<unsigned char>(part[0]) & 0xC0, 0x80);
            decoded += part;
            if (end == std::string::npos) break;
            start = end + 3;
        }
        EXPECT_EQ(decoded, text);
    }
    EXPECT_EQ(EncodeHeaderText("Rapport auto : 12/12/2026 - concordant"),
              "Rapport auto : 12/12/2026 - concordant");
}

TEST(MailAddress, FindsTheAddressInAMailboxText) {
    struct Case {
        const char* text;
        std::optional<std::string> name;  // none: not a mailbox
        std::string address;
        std::optional<std::string> envelope;
    };
    const std::array<Case, 10> cases = {{
        {"Sauvegarde Élodie <sauvegarde@example.org>", "Sauvegarde Élodie",
         "sauvegarde@example.org", "sauvegarde@example.org"},
        {"  sylke@example.org ", "", "sylke@example.org", "sylke@example.org"},
        {"<a@example.org>", "", "a@example.org", "a@example.org"},
        {"\"Dupont, Jean\" <j@example.org>", "\"Dupont, Jean\"", "j@example.org", "j@example.org"},
        {"Sauvegardes", "", "Sauvegardes", std::nullopt},
        {"", "", "", std::nullopt},
        {"Nom <pas une adresse>", "Nom", "pas une adresse", std::nullopt},
        {"Nom <a@example.org", std::nullopt, "", std::nullopt},
        {"Nom <a@example.org> suite", std::nullopt, "", std::nullopt},
        {"a <b> <c@example.org>", std::nullopt, "", std::nullopt},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const std::optional<NamedAddress> parts = SplitMailbox(test.text);
        ASSERT_EQ(parts.has_value(), test.name.has_value());
        if (parts) {
            EXPECT_EQ(parts->name, *test.name);
            EXPECT_EQ(parts->address, test.address);
        }
        EXPECT_EQ(EnvelopeAddressIn(test.text), test.envelope);
    }
}

}  // namespace
}  // namespace sylke
