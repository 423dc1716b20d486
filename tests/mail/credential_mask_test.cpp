// A server's text is passed on to the user (and so to the journal) only with the login
// hidden, however the server quoted it.
#include "mail/credential_mask.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/base64.h"

namespace sylke {
namespace {

constexpr const char* kUser = "sauvegarde@example.org";
constexpr const char* kPassword = "un mot de passe d'application";

// Each case passes a server reply through MaskCredentials with the test login. Every form of the
// credentials must become "[masqué]": the AUTH PLAIN blob (NUL, user, NUL, password in base64),
// AUTH LOGIN's separate base64 user and password, a blob cut short or without padding, and the
// password in clear. The last five cases pin what must stay: mechanism names, AUTH with no
// argument, a word ending in AUTH, the user name in clear, and a five-character piece of base64.
TEST(CredentialMask, HidesEveryFormOfTheLogin) {
    const std::string plain =
        EncodeBase64(std::string(1, '\0') + kUser + '\0' + kPassword);  // "AHNhdXZl..."
    const std::string user = EncodeBase64(kUser);
    const std::string password = EncodeBase64(kPassword);
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    // In the first case the mask also takes the quote that closes the blob: the expected text
    // reads "[masqué] refused", not "[masqué]' refused".
    const Case cases[] = {
        {"AUTH PLAIN quoted back", "535 5.7.8 Error: 'AUTH PLAIN " + plain + "' refused\r\n",
         "535 5.7.8 Error: 'AUTH PLAIN [masqué] refused\r\n"},
        {"an AUTH of another client, in lower case", "501 auth login Zm9vYmFyYmF6cXV4\r\n",
         "501 auth login [masqué]\r\n"},
        {"AUTH LOGIN's lines quoted back",
         "500 5.5.2 unknown: " + user + "\r\n500 5.5.2 unknown: " + password + "\r\n",
         "500 5.5.2 unknown: [masqué]\r\n500 5.5.2 unknown: [masqué]\r\n"},
        {"a quote cut short", "500 line too long: " + plain.substr(0, 20) + "...",
         "500 line too long: [masqué]..."},
        {"the blob without its padding", "535 " + plain.substr(0, plain.find('=')) + " bad",
         "535 [masqué] bad"},
        {"the password in clear", std::string("535 wrong password ") + kPassword + ".",
         "535 wrong password [masqué]."},
        {"the mechanisms an EHLO lists", "250-AUTH PLAIN LOGIN\r\n250 AUTH=PLAIN\r\n",
         "250-AUTH PLAIN LOGIN\r\n250 AUTH=PLAIN\r\n"},
        {"AUTH without an argument", "504 5.5.4 AUTH LOGIN\r\n", "504 5.5.4 AUTH LOGIN\r\n"},
        {"a word that ends in auth", "550 OAUTH zzz\r\n", "550 OAUTH zzz\r\n"},
        {"the user name in clear stays", std::string("535 no such user ") + kUser,
         std::string("535 no such user ") + kUser},
        {"a short piece of base64 is ordinary text", "550 " + password.substr(0, 5) + " x",
         "550 " + password.substr(0, 5) + " x"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(MaskCredentials(test.text, kUser, kPassword), test.shown);
    }
}

// With an empty user and password, only the argument after an AUTH keyword is masked; a queue id
// that looks like base64 stays as sent.
TEST(CredentialMask, WithoutALoginOnlyAuthArgumentsAreHidden) {
    EXPECT_EQ(MaskCredentials("535 AUTH PLAIN AGZvbwBiYXI= no\r\n", "", ""),
              "535 AUTH PLAIN [masqué] no\r\n");
    EXPECT_EQ(MaskCredentials("250 2.0.0 Ok: queued as 4Xq9\r\n", "", ""),
              "250 2.0.0 Ok: queued as 4Xq9\r\n");
}

}  // namespace
}  // namespace sylke
