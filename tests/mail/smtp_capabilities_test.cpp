/*
 * Checks that ParseEhloReply turns a raw EHLO reply into the startTls, smtpUtf8 and auth flags and
 * the list of offered auth mechanisms. Each table row pairs a reply with the expected result. The
 * loop parses each reply once and compares every field. It then asks OffersAuth about each listed
 * mechanism and about CRAM-MD5, which no row offers.
 */
#include "mail/smtp_capabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sylke {
namespace {

TEST(SmtpCapabilities, TheEhloReplyIsReadOnceIntoFlags) {
    struct Case {
        const char* name;
        std::string reply;
        bool startTls;
        bool smtpUtf8;
        bool auth;
        std::vector<std::string> mechanisms;
    };
    // The rows cover keywords in any case, CR LF line ends, the "AUTH=" form, names that merely
    // start with a keyword, the greeting line, and lines too short to hold a keyword.
    const Case cases[] = {
        {"nothing offered", "mx.example greets you", false, false, false, {}},
        {"all three",
         "mx\n250-STARTTLS\n250-SMTPUTF8\n250 AUTH PLAIN LOGIN",
         true,
         true,
         true,
         {"PLAIN", "LOGIN"}},
        {"any case, CR LF lines",
         "mx\r\n250-starttls\r\n250 auth login\r\n",
         true,
         false,
         true,
         {"LOGIN"}},
        {"the old AUTH= form", "mx\n250 AUTH=LOGIN PLAIN", false, false, true, {"LOGIN", "PLAIN"}},
        {"AUTH naming no mechanism", "mx\n250 AUTH", false, false, true, {}},
        {"keywords that only begin alike",
         "mx\n250-STARTTLSX\n250-AUTHX PLAIN\n250 SMTPUTF8X",
         false,
         false,
         false,
         {}},
        // The first line names the server: its words are not extensions.
        {"the greeting line names no extension", "STARTTLS AUTH PLAIN", false, false, false, {}},
        {"a line too short for a keyword", "mx\n250 \n250-", false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmtpCapabilities caps = ParseEhloReply(c.reply);
        EXPECT_EQ(caps.startTls, c.startTls);
        EXPECT_EQ(caps.smtpUtf8, c.smtpUtf8);
        EXPECT_EQ(caps.auth, c.auth);
        EXPECT_EQ(caps.authMechanisms, c.mechanisms);
        // OffersAuth must agree with authMechanisms. The CRAM-MD5 check below shows it does not
        // answer true for every name.
        for (const std::string& mechanism : c.mechanisms) EXPECT_TRUE(caps.OffersAuth(mechanism));
        EXPECT_FALSE(caps.OffersAuth("CRAM-MD5"));
    }
}

}  // namespace
}  // namespace sylke
