// Delivery to a real SMTP server (aiosmtpd) on 127.0.0.1: what it receives must be the
// mail that was set, whole and in order.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CaptureServer.h"
#include "mail/CSmtpClient.h"

namespace sylke {
namespace {

using namespace std::chrono_literals;

// Removes only the CR of each CR LF pair, so "a\r\nb\r\n" becomes "a\nb\n" and a lone CR is kept.
// Each search restarts from the beginning, which is enough because every erase shortens the text.
std::string ToLf(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
        text.erase(at, 1);
    }
    return text;
}

// Splits on `end`. Text after the last separator becomes one more line, but an empty tail adds
// none. So "a\r\nb\r\n" gives {"a", "b"}, "a\r\n\r\nb" gives {"a", "", "b"}, and "" gives no
// lines.
std::vector<std::string> Lines(const std::string& text, const std::string& end = "\r\n") {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(end, start)) != std::string::npos;
         start = at + end.size()) {
        lines.push_back(text.substr(start, at - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// One capture server serves the whole suite, and each delivered message is found by the number
// that Send returns.
class SmtpDelivery : public testing::Test {
  protected:
    static void SetUpTestSuite() { s_server = std::make_unique<test::CaptureServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    // Sends with the report's sequence of calls; the number of the message on the server.
    int Send(const std::function<void(CSmtpClient&)>& fill) {
        // Captures stdout so the test can check that the client writes nothing itself. The checks
        // below are EXPECT, not ASSERT, so the capture is always ended.
        testing::internal::CaptureStdout();
        {
            CSmtpClient client;
            SmtpTimeouts timeouts;
            // Only connect, greeting and end of data get the long 10 s wait. The other timeouts
            // keep the SmtpTimeouts defaults.
            timeouts.connect = timeouts.greeting = timeouts.dataEnd = 10s;
            client.SetTimeouts(timeouts);
            EXPECT_TRUE(client.Connect("127.0.0.1", s_server->Port()));
            fill(client);
            EXPECT_TRUE(client.IsConnected());
            EXPECT_TRUE(client.SendMail());
            EXPECT_TRUE(client.Disconnect());
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Counts the sends from 1. Each call is expected to deliver exactly one message, so that
        // this count matches the number Read is given.
        return ++s_sent;
    }

    static inline std::unique_ptr<test::CaptureServer> s_server;
    static inline int s_sent = 0;
};

TEST_F(SmtpDelivery, TheReportArrivesWhole) {
    // This row is 1500 'p's plus the tags, far beyond the 76-character line limit checked below,
    // so the encoder has to break it.
    const std::string longPath = "<tr><td>/srv/" + std::string(1500, 'p') + "</td></tr>";
    // The body mixes accented UTF-8, lines that start with a dot, a lone "." that would end DATA
    // if it were not stuffed, trailing blanks and a leading tab.
    const std::string body =
        "<html><body>\n"
        "<p>Écart = 12 345 Ko, dossier « Été »</p>\n"
        ".starts with a dot\n"
        ".\n"
        "..\n" +
        longPath +
        "\n"
        "trailing blanks   \n"
        "\ttab first\n"
        "</body></html>\n";
    const int n = Send([&body](CSmtpClient& c) {
        c.SetFrom("Sylke <sylke@example.org>");
        c.SetSenderAddress("sylke@example.org");
        c.SetSubject("Rapport auto : 12/12/2026");
        c.AddRecipient("admin@example.org", "");
        c.SetBody(body);
    });

    // The envelope file holds the peer address, then MAIL FROM, then one RCPT address per line.
    EXPECT_EQ(s_server->Read(n, "envelope"), "[127.0.0.1]\nsylke@example.org\nadmin@example.org\n");

    const std::string message = s_server->Read(n, "eml");
    const std::size_t split = message.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::vector<std::string> header = Lines(message.substr(0, split));
    // Eight header lines: Date and Message-ID, whose values change each run and are matched by
    // pattern, then the six fixed lines compared below.
    ASSERT_EQ(header.size(), 8u);
    EXPECT_TRUE(std::regex_match(header[0],
                                 std::regex(R"(DATE: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d )"
                                            R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                            R"(\d{4} \d\d:\d\d:\d\d \+0000)")))
        << header[0];
    EXPECT_TRUE(std::regex_match(header[1], std::regex(R"(Message-ID: <[^<>@\s]+@[^<>@\s]+>)")))
        << header[1];
    EXPECT_EQ(
        std::vector<std::string>(header.begin() + 2, header.end()),
        (std::vector<std::string>{"FROM: Sylke <sylke@example.org>", "To: <admin@example.org>",
                                  "Subject: Rapport auto : 12/12/2026", "MIME-Version: 1.0",
                                  "Content-type: text/html; charset=UTF-8",
                                  "Content-Transfer-Encoding: quoted-printable"}));
    // 7-bit, short lines, CR LF everywhere: no bare line feed reaches the server.
    for (const std::string& line : Lines(message)) {
        // 76 is the quoted-printable line limit. Together with the 7-bit check, this proves the
        // body was encoded and not sent raw.
        EXPECT_LE(line.size(), 76u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
        for (const char c : line) {
            ASSERT_TRUE(c == '\t' || (c >= 32 && c <= 126)) << line;
        }
    }
    // The server's decoded body uses CR LF, so it is turned back to LF before comparing. It must
    // equal the body byte for byte, with the dot stuffing undone.
    EXPECT_EQ(ToLf(s_server->Read(n, "body")), body);
}

TEST_F(SmtpDelivery, BodiesArriveAsSet) {
    struct Case {
        const char* name;
        std::optional<std::string> body;
        std::string arrives;
    };
    // A body never set and an empty body both arrive empty. A missing final line end is added, CR
    // LF becomes LF, and bytes that are not UTF-8 are escaped as \xNN.
    const std::array<Case, 7> cases = {{
        // A name that is not UTF-8 arrives escaped, as the terminal lines show it.
        {"bytes that are not UTF-8", "<td>/srv/\xE9t\xE9</td>\n", "<td>/srv/\\xe9t\\xe9</td>\n"},
        {"never set", std::nullopt, ""},
        {"empty", "", ""},
        {"no final line end", "<p>fin</p>", "<p>fin</p>\n"},
        {"only dots", ".\n..\n...\n", ".\n..\n...\n"},
        {"CR LF line ends", "a\r\nb\r\n", "a\nb\n"},
        {"one line of 5000 bytes", std::string(5000, '=') + "\n", std::string(5000, '=') + "\n"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int n = Send([&test](CSmtpClient& c) {
            c.SetSenderAddress("sylke@example.org");
            c.AddRecipient("admin@example.org", "");
            if (test.body) {
                c.SetBody(*test.body);
            }
        });
        EXPECT_EQ(ToLf(s_server->Read(n, "body")), test.arrives);
    }
}

// The text part carries a line that looks like a boundary ("--=_sylke_alternative") and a lone
// dot. The HTML body carries the same string. Both parts must still arrive intact, and the server
// must report no defects.
TEST_F(SmtpDelivery, ATextPartGoesBeforeTheReport) {
    const int n = Send([](CSmtpClient& c) {
        c.SetFrom("Sylke <sylke@example.org>");
        c.SetSenderAddress("sylke@example.org");
        c.AddRecipient("admin@example.org", "");
        c.SetTextBody(
            "sylke: différent: 1 dossier sur 2\n\n\\xe9t\\xe9 : absent du miroir\n"
            "--=_sylke_alternative\n.\n");
        c.SetBody("<html><p>=_sylke_alternative</p></html>\n");
    });
    EXPECT_EQ(ToLf(s_server->Read(n, "text")),
              "sylke: différent: 1 dossier sur 2\n\n\\xe9t\\xe9 : absent du miroir\n"
              "--=_sylke_alternative\n.\n");
    EXPECT_EQ(ToLf(s_server->Read(n, "body")), "<html><p>=_sylke_alternative</p></html>\n");
    EXPECT_EQ(s_server->Read(n, "defects"), "");
}

// An empty sender address goes out as "<>". To, Cc and Bcc all get an RCPT, in that order. The Bcc
// address must not appear anywhere in the message text.
TEST_F(SmtpDelivery, EveryListGetsItsEnvelope) {
    const int n = Send([](CSmtpClient& c) {
        c.SetSenderAddress("");
        c.AddRecipient("a@example.org", "N1");
        c.AddRecipient("b@example.org", "");
        c.CcList().emplace_back(MailAddress{"C", "c", "example.org"});
        c.BccList().emplace_back(MailAddress{"", "hidden", "example.org"});
        c.SetBody("<p>x</p>\n");
    });
    EXPECT_EQ(s_server->Read(n, "envelope"),
              "[127.0.0.1]\n<>\na@example.org\nb@example.org\nc@example.org\nhidden@example.org\n");
    const std::string message = s_server->Read(n, "eml");
    // A recipient added with an empty name is written as "<address>" alone, and the recipients are
    // joined with ", ".
    EXPECT_NE(message.find("\r\nTo: N1 <a@example.org>, <b@example.org>\r\n"), std::string::npos);
    EXPECT_NE(message.find("\r\nCc: C <c@example.org>\r\n"), std::string::npos);
    EXPECT_EQ(message.find("hidden"), std::string::npos);
}

}  // namespace
}  // namespace sylke
