// The header fields as a mail reader parses them: each message goes through Python's email
// package with its strict policy (any defect raises), and the display name, the address and
// the subject it reads must be the ones given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/header_encoding.h"
#include "mail/header_reading.h"
#include "mail/mail_address.h"

namespace sylke {
namespace {

// The display name is read twice: as the strict parser gives it, and by RFC 2047 6.2 alone
// (decode_header), which joins adjacent encoded-words without the blank between them where
// Python's phrase parser keeps one.
constexpr const char* kReader = R"(
import email, email.header, email.policy, sys
raw = open(sys.argv[1], "rb").read()
message = email.message_from_bytes(raw, policy=email.policy.strict)
for field in ("From", "To"):
    address = message[field].addresses[0]
    sys.stdout.write(address.display_name + "\0" + address.addr_spec + "\0")
sys.stdout.write(str(message["Subject"]) + "\0")
folded = email.message_from_bytes(raw, policy=email.policy.compat32)["From"]
phrase = str(folded).replace("\r\n", "").rsplit("<", 1)[0].strip()
sys.stdout.write(str(email.header.make_header(email.header.decode_header(phrase))) + "\0")
)";

// What Python reads: From's name and address, To's name and address, the subject.
std::vector<std::string> ReadWithPython(const std::string& message) {
    char pattern[] = "/tmp/sylke-header-XXXXXX";
    const int fd = ::mkstemp(pattern);
    EXPECT_GE(fd, 0);
    ::close(fd);
    std::ofstream(pattern, std::ios::binary) << message;
    const std::string command =
        std::string("/usr/bin/python3 -c '") + kReader + "' '" + pattern + "' 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, got);
        }
        ::pclose(pipe);
    }
    std::filesystem::remove(pattern);
    std::vector<std::string> fields;
    for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
         start = end + 1) {
        fields.push_back(out.substr(start, end - start));
    }
    if (fields.size() != 6) ADD_FAILURE() << out;
    return fields;
}

TEST(HeaderFields, ReadBackByAStrictReader) {
    struct Case {
        const char* name;
        std::string displayName;
        std::string subject;
        // The name needs encoded-words side by side (a run too long for one): only a reader
        // that follows RFC 2047 6.2 gets it back exactly.
        bool adjacentWords = false;
    };
    std::string accents;
    for (int i = 0; i < 30; ++i) accents += "é€😀 ";
    const Case cases[] = {
        {"plain", "Sauvegarde", "Rapport auto : 12/12/2026 - concordant"},
        {"specials in a name", "Dupont, Jean (bureau) \"JD\" a\\b", "a; b, c: <d>"},
        {"a name like an encoded-word", "=?UTF-8?B?w6k=?=", "=?UTF-8?Q?=C3=A9?= pas décodé"},
        {"43 bytes past ASCII", std::string(43, 'x') + "é", std::string(43, 'y') + "é"},
        {"a long run of accents", accents, accents, true},
        {"a name of 1000 characters", std::string(1000, 'n'), std::string(1000, 's'), true},
        {"accents beside plain words", "Sauvegarde Élodie Müller-Lüdenscheidt du bureau", "Écart"},
        {"a name with specials and accents", "Dupont, Élodie (bureau)", "x"},
        {"words to fold", "Jean-Baptiste Emmanuel Zorg de la Sauvegarde du Bureau du Fond",
         "Rapport auto : 12/12/2026 - DIFFERENT avec des mots assez nombreux pour plier la ligne"},
        {"blanks at the ends and in runs", "  deux  blancs ", "  deux  blancs "},
        {"a tab and bytes that are not UTF-8", "\xe9t\xe9\tnom", "\xe9t\xe9\tsujet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MailAddress from{c.displayName, "sauvegarde", "xn--exmple-cua.org"};
        const MailAddress to{"Élodie", "mailb", "example.org"};
        const std::string message =
            FoldField("From", MailboxWords(from)) + FoldField("To", MailboxWords(to)) +
            FoldField("Subject", UnstructuredWords(c.subject)) + "MIME-Version: 1.0\r\n\r\nx\r\n";
        for (std::size_t start = 0, end; (end = message.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            EXPECT_LE(end - start, kFoldedLineLength) << message.substr(start, end - start);
        }
        const std::vector<std::string> read = ReadWithPython(message);
        ASSERT_EQ(read.size(), 6u);
        // What a reader shows: control characters and stray bytes escaped, as on a terminal.
        using testing_support::Shown;
        if (!c.adjacentWords) {
            EXPECT_EQ(read[0], Shown(c.displayName));
        }
        if (c.adjacentWords) {
            EXPECT_EQ(read[5], Shown(c.displayName));
        }
        EXPECT_EQ(read[1], from.Address());
        EXPECT_EQ(read[2], "Élodie");
        EXPECT_EQ(read[3], to.Address());
        EXPECT_EQ(read[4], Shown(c.subject));
    }
}

}  // namespace
}  // namespace sylke
