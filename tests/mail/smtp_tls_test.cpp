// TLS and AUTH against aiosmtpd on 127.0.0.1, with certificates that the test makes with
// the openssl command: what reaches the server, and every way an attempt must stop before
// anything private leaves in clear.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CaptureServer.h"
#include "ScriptedServer.h"
#include "mail/CSmtpClient.h"
#include "mail/base64.h"
#include "mail/ca_file.h"

namespace sylke {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// kUser and kPassword serve as the client's login and as the capture server's "--login" options,
// and the leak checks search every message for these exact strings and their Base64 starts, so a
// change here changes what is searched for.
constexpr const char* kUser = "sylke";
constexpr const char* kPassword = "s3cr3t-Pw";

// Every listed phase wait is set to the same value; fields left out of the chain, such as
// tlsPortSilence and tlsProbe, keep the values SmtpTimeouts starts with.
SmtpTimeouts Timeouts(std::chrono::milliseconds each) {
    SmtpTimeouts t;
    // Chained assignment runs right to left, so each field ends up holding `each`.
    t.connect = t.greeting = t.helo = t.mail = t.rcpt = t.data = t.dataBlock = t.dataEnd = t.quit =
        t.tls = each;
    return t;
}

// One run of Send: connected and sent stay false unless the matching call returned true.
struct Attempt {
    bool connected = false;
    bool sent = false;
    std::string output;  // what the client wrote on standard output
    std::string error;   // LastError after the first failure
};

// The certificates are made once for the whole suite in one temporary folder, and every test
// reaches them through the static s_certs and Path.
class SmtpTlsTest : public testing::Test {
  protected:
    // This runs once, before any test. Order matters: the script must write ca.pem before big.pem
    // can be filled from it.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/sylke-certs-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the folder it
        // created; a failed ASSERT here only returns from this function.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_certs = pattern;
        const std::string script =
            (fs::path(__FILE__).parent_path() / "make_test_certs.sh").string();
        const std::string command =
            "sh '" + script + "' '" + s_certs.string() + "' >'" + s_certs.string() + "/log' 2>&1";
        // The script's output goes to a log inside the folder, and a nonzero exit fails the suite
        // with that log's path.
        ASSERT_EQ(std::system(command.c_str()), 0) << "see " << s_certs << "/log";
        // Named as ca_smtp by mistake: neither may hold the run or fill its memory.
        ASSERT_EQ(::mkfifo(Path("fifo.pem").c_str(), 0600), 0);
        // big.pem is ca.pem repeated until the write position passes kMaxCaFileSize, so it ends
        // larger than the bound by at most one copy. Its content stays PEM, and only its size sets
        // it apart.
        std::ofstream big(Path("big.pem"), std::ios::binary);
        const std::string ca = ReadAll(Path("ca.pem"));
        while (big.tellp() <= static_cast<std::streamoff>(kMaxCaFileSize)) big << ca;
    }

    // Reads the whole file as raw bytes; if the file cannot be opened, the stream fails and the
    // result is an empty string.
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Removes the folder and everything in it, ignoring errors so that a failed removal does not
    // fail the suite.
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(s_certs, ignored);
    }

    // Path("") gives the folder itself with a trailing separator, which the "authorities file is a
    // folder" case relies on.
    static std::string Path(const std::string& name) { return (s_certs / name).string(); }
    // The server options that make it present the certificate `name`.
    static std::vector<std::string> Presenting(const char* mode, const std::string& name) {
        // For example, Presenting("--tls", "rsa") gives {"--tls", <folder>/rsa.pem,
        // <folder>/rsa.key}, with the mode first, then the certificate, then the key.
        return {mode, Path(name + ".pem"), Path(name + ".key")};
    }

    // The report's sequence of calls, with a From name and subject that are not ASCII.
    static Attempt Send(CSmtpClient& client, const std::string& host, std::uint16_t port) {
        // Standard output is captured across the whole attempt, so anything the client prints,
        // including a secret, ends up in attempt.output.
        Attempt attempt;
        testing::internal::CaptureStdout();
        attempt.connected = client.Connect(host, port);
        // Read right after Connect, so a failed connection keeps its own reason; the message
        // setters and SendMail run only when Connect succeeded.
        attempt.error = client.LastError();
        if (attempt.connected) {
            client.SetFrom("Sauvegarde Élodie <sauvegarde@example.org>");
            client.SetSenderAddress("sauvegarde@example.org");
            client.SetSubject("Rapport auto : 12/12/2026 - concordant, été");
            client.AddRecipient("admin@example.org", "Admin");
            // The body holds a line with a lone ".", which would end DATA if sent as is; the
            // delivery test expects it back whole, with CRLF line ends.
            client.SetBody("<html><p>Écart 0</p>\n.\n</html>\n");
            attempt.sent = client.SendMail();
            attempt.error = client.LastError();
            // Disconnect is called only while still connected, because a failed SendMail can leave
            // the connection closed.
            if (client.IsConnected()) client.Disconnect();
        }
        // Called on every path, after the if, so that stdout capture always ends before the next
        // attempt starts one.
        attempt.output = testing::internal::GetCapturedStdout();
        return attempt;
    }

    // Set in SetUpTestSuite and read through Path by every test.
    static inline fs::path s_certs;
};

// Each case builds its own server and client, so no session or TLS state carries over from one
// case to the next.
TEST_F(SmtpTlsTest, DeliversOverTlsWithAuth) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        SmtpTls tls;
        const char* host;
        bool login;
        // The server's record: one line per command, prefixed with "clear" or "tls" to show
        // whether it came before or after encryption.
        const char* commands;
    };
    const std::vector<std::string> login = {"--login", kUser, kPassword};
    // a is taken by value, so nested calls can build option lists without touching login or the
    // lists Presenting returns.
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // STARTTLS cases show EHLO twice, once in clear and again under TLS; implicit TLS has no clear
    // line at all; cases without a login have no AUTH line.
    const Case cases[] = {
        {"STARTTLS and AUTH PLAIN, server by name",
         with(Presenting("--starttls", "localhost"), login), SmtpTls::kStartTls, "localhost", true,
         "clear EHLO\nclear STARTTLS\ntls EHLO\ntls AUTH\ntls MAIL\ntls RCPT\ntls DATA\ntls "
         "QUIT\n"},
        {"STARTTLS and AUTH LOGIN, server by address",
         with(with(Presenting("--starttls", "localhost"), login), {"--no-plain"}),
         SmtpTls::kStartTls, "127.0.0.1", true,
         "clear EHLO\nclear STARTTLS\ntls EHLO\ntls AUTH\ntls MAIL\ntls RCPT\ntls DATA\ntls "
         "QUIT\n"},
        {"implicit TLS and AUTH PLAIN", with(Presenting("--tls", "localhost"), login),
         SmtpTls::kImplicit, "localhost", true,
         "tls EHLO\ntls AUTH\ntls MAIL\ntls RCPT\ntls DATA\ntls QUIT\n"},
        {"implicit TLS, no user", Presenting("--tls", "localhost"), SmtpTls::kImplicit, "127.0.0.1",
         false, "tls EHLO\ntls MAIL\ntls RCPT\ntls DATA\ntls QUIT\n"},
        {"TLS 1.2 only, ECDHE with AES-GCM, RSA key",
         with(Presenting("--tls", "rsa"), {"--tls12", "ECDHE-RSA-AES128-GCM-SHA256"}),
         SmtpTls::kImplicit, "localhost", false,
         "tls EHLO\ntls MAIL\ntls RCPT\ntls DATA\ntls QUIT\n"},
        {"TLS 1.2 only, ECDHE with ChaCha20-Poly1305, after STARTTLS",
         with(with(Presenting("--starttls", "localhost"), login),
              {"--tls12", "ECDHE-ECDSA-CHACHA20-POLY1305"}),
         SmtpTls::kStartTls, "localhost", true,
         "clear EHLO\nclear STARTTLS\ntls EHLO\ntls AUTH\ntls MAIL\ntls RCPT\ntls DATA\ntls "
         "QUIT\n"},
    };
    for (const Case& test : cases) {
        // Labels every failure inside this iteration with the case's name.
        SCOPED_TRACE(test.name);
        test::CaptureServer server(0, test.options);
        CSmtpClient client;
        client.SetTimeouts(Timeouts(20s));
        // ca.pem is the authority the script made, and every case here expects the presented
        // certificate to verify against it.
        client.SetSecurity(test.tls, Path("ca.pem"));
        if (test.login) client.SetLogin(kUser, kPassword);
        const Attempt attempt = Send(client, test.host, server.Port());
        EXPECT_TRUE(attempt.connected) << attempt.error;
        EXPECT_TRUE(attempt.sent) << attempt.error;
        EXPECT_EQ(attempt.output, "");
        EXPECT_EQ(attempt.error, "");
        EXPECT_EQ(server.Commands(), test.commands);
        // The server records a user name only when AUTH took place, so cases without a login
        // expect an empty string.
        EXPECT_EQ(server.Read(1, "login"), test.login ? kUser : "");
        EXPECT_EQ(server.Read(1, "envelope"),
                  "[127.0.0.1]\nsauvegarde@example.org\nadmin@example.org\n");
        // What a mail reader shows, decoded from a message that is 7-bit clean.
        EXPECT_EQ(server.Read(1, "headers"),
                  "From: Sauvegarde Élodie <sauvegarde@example.org>\n"
                  "Subject: Rapport auto : 12/12/2026 - concordant, été\n");
        // Every byte of the raw message must have its high bit clear, so the non-ASCII From,
        // Subject and body must have been encoded by the client; the "headers" record above is the
        // decoded view.
        const std::string eml = server.Read(1, "eml");
        for (const char c : eml) {
            ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << eml;
        }
        // The body arrives with CRLF line ends and its lone "." line restored after transmission.
        EXPECT_EQ(server.Read(1, "body"),
                  "<html><p>\xC3\x89"
                  "cart 0</p>\r\n.\r\n</html>\r\n");
    }
}

// Every case must fail before Connect returns true. commands is all the server heard, so an empty
// string means the client stopped before any SMTP command: while checking the CA file, during an
// implicit TLS handshake, or on a setting refused outright.
TEST_F(SmtpTlsTest, StopsBeforeAnythingPrivateLeaves) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        SmtpTls tls;
        const char* host;
        const char* password;  // none: no user
        std::string caFile;
        std::string error;     // LastError starts with this
        const char* commands;  // all the server heard
    };
    const std::vector<std::string> login = {"--login", kUser, kPassword};
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The usual authority file; cases that test the file itself replace it with a missing path, a
    // folder, a FIFO, /dev/zero, big.pem or a key file.
    const std::string ca = Path("ca.pem");
    // An empty caFile makes the client verify against the system's store, which does not know the
    // test authority. The "implicit TLS to a server in clear" case checks only a prefix, because
    // its message goes on with a port number that changes from run to run.
    const Case cases[] = {
        {"wrong password", with(Presenting("--starttls", "localhost"), login), SmtpTls::kStartTls,
         "localhost", "wrong-Pw", ca,
         "authentification refusée : 535 5.7.8 Authentication credentials invalid",
         "clear EHLO\nclear STARTTLS\ntls EHLO\ntls AUTH\ntls QUIT\n"},
        {"certificate from another authority", with(Presenting("--starttls", "stranger"), login),
         SmtpTls::kStartTls, "localhost", kPassword, ca,
         "vérification TLS échouée : autorité de certification inconnue (unable to get local "
         "issuer certificate)",
         "clear EHLO\nclear STARTTLS\n"},
        {"test authority unknown to the system's store", Presenting("--tls", "localhost"),
         SmtpTls::kImplicit, "localhost", nullptr, "",
         "vérification TLS échouée : autorité de certification inconnue", ""},
        {"certificate for another name", with(Presenting("--starttls", "wrongname"), login),
         SmtpTls::kStartTls, "localhost", kPassword, ca,
         "vérification TLS échouée : le certificat est celui d'un autre nom que le serveur "
         "(hostname mismatch)",
         "clear EHLO\nclear STARTTLS\n"},
        {"certificate for another address", with(Presenting("--tls", "wrongname"), login),
         SmtpTls::kImplicit, "127.0.0.1", kPassword, ca,
         "vérification TLS échouée : le certificat est celui d'un autre nom que le serveur (IP "
         "address mismatch)",
         ""},
        {"expired certificate", with(Presenting("--tls", "expired"), login), SmtpTls::kImplicit,
         "localhost", kPassword, ca,
         "vérification TLS échouée : certificat expiré (certificate has expired)", ""},
        {"STARTTLS not offered, AUTH offered in clear", with(login, {"--auth-in-clear"}),
         SmtpTls::kStartTls, "localhost", kPassword, ca,
         "le serveur ne propose pas STARTTLS : rien n'a été envoyé en clair",
         "clear EHLO\nclear QUIT\n"},
        {"a user with no encryption", with(login, {"--auth-in-clear"}), SmtpTls::kNone, "127.0.0.1",
         kPassword, ca, "identifiant smtp donné sans chiffrement : choisir starttls ou tls", ""},
        {"implicit TLS to a server in clear",
         {},
         SmtpTls::kImplicit,
         "127.0.0.1",
         nullptr,
         ca,
         "le port de 127.0.0.1 port ",
         ""},
        {"authorities file missing", Presenting("--tls", "localhost"), SmtpTls::kImplicit,
         "localhost", kPassword, Path("missing.pem"),
         "fichier d'autorités TLS (ca_smtp) " + Path("missing.pem") +
             " introuvable (No such file or directory)",
         ""},
        {"authorities file is a folder", Presenting("--starttls", "localhost"), SmtpTls::kStartTls,
         "localhost", kPassword, Path(""),
         "fichier d'autorités TLS (ca_smtp) " + Path("") + " : n'est pas un fichier", ""},
        {"authorities file is a FIFO", Presenting("--starttls", "localhost"), SmtpTls::kStartTls,
         "localhost", kPassword, Path("fifo.pem"),
         "fichier d'autorités TLS (ca_smtp) " + Path("fifo.pem") +
             " : n'est pas un fichier (un tube nommé)",
         ""},
        {"authorities file is a device", Presenting("--tls", "localhost"), SmtpTls::kImplicit,
         "localhost", kPassword, "/dev/zero",
         "fichier d'autorités TLS (ca_smtp) /dev/zero : n'est pas un fichier (un périphérique)",
         ""},
        {"authorities file past the bound", Presenting("--tls", "localhost"), SmtpTls::kImplicit,
         "localhost", kPassword, Path("big.pem"),
         "fichier d'autorités TLS (ca_smtp) " + Path("big.pem") +
             " : trop grand (plus de 1024 Kio)",
         ""},
        {"only RSA key exchange with CBC and SHA-1",
         with(with(Presenting("--tls", "rsa"), login), {"--tls12", "AES128-SHA"}),
         SmtpTls::kImplicit, "localhost", kPassword, ca,
         "chiffrement TLS trop faible proposé par le serveur : TLSv1.2 AES128-SHA (il faut TLS "
         "1.3, "
         "ou TLS 1.2 avec ECDHE et AES-GCM ou ChaCha20-Poly1305)",
         ""},
        {"ECDHE with CBC, after STARTTLS",
         with(with(Presenting("--starttls", "localhost"), login),
              {"--tls12", "ECDHE-ECDSA-AES128-SHA256"}),
         SmtpTls::kStartTls, "localhost", kPassword, ca,
         "chiffrement TLS trop faible proposé par le serveur : TLSv1.2 ECDHE-ECDSA-AES128-SHA256",
         "clear EHLO\nclear STARTTLS\n"},
        {"RSA key exchange with AES-GCM, after STARTTLS",
         with(with(Presenting("--starttls", "rsa"), login), {"--tls12", "AES256-GCM-SHA384"}),
         SmtpTls::kStartTls, "localhost", kPassword, ca,
         "chiffrement TLS trop faible proposé par le serveur : TLSv1.2 AES256-GCM-SHA384",
         "clear EHLO\nclear STARTTLS\n"},
        {"login refused by a server that quotes AUTH PLAIN back",
         with(with(Presenting("--tls", "localhost"), login), {"--echo-auth"}), SmtpTls::kImplicit,
         "localhost", kPassword, ca,
         "authentification refusée : 535 5.7.8 refused: AUTH PLAIN [masqué]",
         "tls EHLO\ntls AUTH\ntls QUIT\n"},
        {"login refused by a server that quotes AUTH LOGIN's lines back",
         with(with(Presenting("--tls", "localhost"), login), {"--echo-auth", "--no-plain"}),
         SmtpTls::kImplicit, "localhost", kPassword, ca,
         "authentification refusée : 535 5.7.8 refused: [masqué] [masqué]",
         "tls EHLO\ntls AUTH\ntls QUIT\n"},
        {"authorities file holds no certificate", Presenting("--starttls", "localhost"),
         SmtpTls::kStartTls, "localhost", kPassword, Path("localhost.key"),
         "fichier d'autorités TLS (ca_smtp) " + Path("localhost.key") + " : aucun certificat PEM",
         ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test::CaptureServer server(0, test.options);
        CSmtpClient client;
        client.SetTimeouts(Timeouts(20s));
        client.SetSecurity(test.tls, test.caFile);
        // A null password means SetLogin is never called, so the client has no user.
        if (test.password != nullptr) client.SetLogin(kUser, test.password);
        const Attempt attempt = Send(client, test.host, server.Port());
        EXPECT_FALSE(attempt.connected);
        EXPECT_FALSE(client.IsConnected());
        // A prefix match, because some messages carry more after the checked text, such as a port
        // number.
        EXPECT_TRUE(attempt.error.starts_with(test.error)) << attempt.error;
        // Each error must fit on one line.
        EXPECT_EQ(attempt.error.find('\n'), std::string::npos);
        EXPECT_EQ(server.Commands(), test.commands);
        // Only STARTTLS refusals at verification or cipher choice are checked here: the client
        // must end the handshake with an alert the server can see.
        if (test.tls == SmtpTls::kStartTls && (test.error.starts_with("vérification TLS") ||
                                               test.error.starts_with("chiffrement TLS"))) {
            // The refusal reaches the server as a TLS alert, not as a connection lost.
            std::string seen;
            // Polls up to 40 times, 50 ms apart (two seconds at most), and stops as soon as
            // TlsFailures returns anything.
            for (int wait = 0; wait < 40 && (seen = server.TlsFailures()).empty(); ++wait) {
                std::this_thread::sleep_for(50ms);
            }
            EXPECT_NE(seen.find("ALERT"), std::string::npos) << seen;
        }
        // The AUTH PLAIN payload: a NUL, the user, a NUL, the password.
        const std::string plain = std::string(1, '\0') + kUser + '\0' + kPassword;
        // Both what the client printed and its error message must be free of every secret, in
        // plain form and in Base64.
        for (const std::string& said : {attempt.output, attempt.error}) {
            EXPECT_EQ(said.find(kPassword), std::string::npos) << said;
            EXPECT_EQ(said.find("wrong-Pw"), std::string::npos) << said;
            for (const std::string& secret : {plain, std::string(kUser), std::string(kPassword)}) {
                // Unpadded: an echo may keep only the start.
                const std::string encoded = EncodeBase64(secret).substr(0, 6);
                EXPECT_EQ(said.find(encoded), std::string::npos) << said;
            }
        }
    }
}

// A scripted peer plays each server line by line. The one-second phase waits end the silent cases
// quickly.
TEST_F(SmtpTlsTest, AServerThatMisbehavesAroundTlsFails) {
    struct Case {
        const char* name;
        SmtpTls tls;
        // Runs against the accepted connection; each Send and ReadLine is one step of the
        // conversation.
        test::ScriptedServer::Script script;
        std::string error;
        std::vector<std::string> received;
    };
    const Case cases[] = {
        // Text queued before the handshake would later pass for replies made under TLS.
        {"a reply slipped in after STARTTLS",
         SmtpTls::kStartTls,
         [](test::ScriptedPeer& peer) {
             peer.Send("220 scripted ESMTP\r\n");
             peer.ReadLine();
             peer.Send("250-scripted\r\n250 STARTTLS\r\n");
             peer.ReadLine();
             // The go-ahead and an extra 250 leave in one Send, so both can reach the client in a
             // single read before any handshake.
             peer.Send("220 go ahead\r\n250 injected\r\n");
             peer.Silence();
         },
         "réponse inattendue du serveur avant la négociation TLS",
         {"EHLO [127.0.0.1]", "STARTTLS"}},
        {"STARTTLS refused",
         SmtpTls::kStartTls,
         [](test::ScriptedPeer& peer) {
             peer.Send("220 scripted ESMTP\r\n");
             peer.ReadLine();
             peer.Send("250-scripted\r\n250 STARTTLS\r\n");
             peer.ReadLine();
             // After this refusal the client sends QUIT, as the expected list shows, and the
             // script answers it.
             peer.Send("454 4.7.0 TLS not available\r\n");
             peer.ReadLine();
             peer.Send("221 bye\r\n");
         },
         "STARTTLS refusé : 454 4.7.0 TLS not available",
         {"EHLO [127.0.0.1]", "STARTTLS", "QUIT"}},
        {"no word during the handshake",
         SmtpTls::kImplicit,
         [](test::ScriptedPeer& peer) { peer.Silence(); },
         "délai dépassé pendant la négociation TLS",
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test::ScriptedServer server(test.script);
        CSmtpClient client;
        client.SetTimeouts(Timeouts(1s));
        client.SetSecurity(test.tls, Path("ca.pem"));
        // Every case sets a login, yet no expected list contains AUTH: each attempt stops before
        // credentials could be sent.
        client.SetLogin(kUser, kPassword);
        const Attempt attempt = Send(client, "localhost", server.Port());
        EXPECT_FALSE(attempt.connected);
        EXPECT_EQ(attempt.error, test.error);
        // Join comes before Received, so the script has finished and its record is complete.
        server.Join();
        // The scripted peer keeps only whole lines: a ClientHello has none.
        std::vector<std::string> lines;
        for (const std::string& line : server.Received()) {
            if (line.find('\0') == std::string::npos && !line.empty() &&
                static_cast<unsigned char>(line[0]) < 0x80 && line[0] >= 'A') {
                lines.push_back(line);
            }
        }
        EXPECT_EQ(lines, test.received);
    }
}

}  // namespace
}  // namespace sylke

namespace sylke {
namespace {

// A port whose security does not match the setting must be reported within seconds, even though
// every phase may wait 300 s. The message names the setting to use instead.
TEST_F(SmtpTlsTest, ASecurityThatDoesNotMatchThePortIsSaidInSeconds) {
    struct Case {
        const char* name;
        std::vector<std::string> options;  // a capture server; empty: the scripted peer
        SmtpTls tls;
        std::string error;  // after "le port de 127.0.0.1 port N "
    };
    // These two hints select the tail the expected error appends at the end of the loop.
    const std::string plainHint = "parle SMTP en clair, pas TLS : securite_smtp=starttls";
    const std::string tlsHint = "attend TLS dès le premier octet : securite_smtp=tls";
    const Case cases[] = {
        {"TLS to a server in clear",
         {"--login", kUser, kPassword, "--auth-in-clear"},
         SmtpTls::kImplicit,
         plainHint},
        {"clear text to a TLS server", Presenting("--tls", "localhost"), SmtpTls::kNone, tlsHint},
        {"STARTTLS to a TLS server", Presenting("--tls", "localhost"), SmtpTls::kStartTls, tlsHint},
        {"clear text answered by a TLS alert", {}, SmtpTls::kNone, tlsHint},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Exactly one of the two servers is built per case, and it lives until the end of the
        // iteration.
        std::optional<test::CaptureServer> capture;
        std::optional<test::ScriptedServer> scripted;
        std::uint16_t port = 0;
        // An empty options list selects the scripted peer, which answers whatever it receives with
        // a TLS alert record.
        if (test.options.empty()) {
            scripted.emplace([](test::ScriptedPeer& peer) {
                // A TLS "unexpected message" alert, as some servers send to a stray byte.
                peer.Send(std::string("\x15\x03\x03\x00\x02\x02\x0a", 7));
            });
            port = scripted->Port();
        } else {
            capture.emplace(0, test.options);
            port = capture->Port();
        }
        CSmtpClient client;
        // The RFC's greeting wait, on a port of no usual number (a provider's own 2465).
        SmtpTimeouts timeouts = Timeouts(300s);
        // These two short waits are what detect the mismatch; all other phases keep 300 s.
        timeouts.tlsPortSilence = 2s;
        timeouts.tlsProbe = 1s;
        client.SetTimeouts(timeouts);
        client.SetSecurity(test.tls, Path("ca.pem"));
        // steady_clock is monotonic, so clock changes cannot distort the elapsed time.
        const auto start = std::chrono::steady_clock::now();
        const Attempt attempt = Send(client, "127.0.0.1", port);
        // Five seconds is far below the 300 s each phase allows, so the mismatch must have been
        // found through tlsPortSilence and tlsProbe, not through a phase timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_FALSE(attempt.connected);
        EXPECT_EQ(attempt.output, "");
        EXPECT_EQ(attempt.error,
                  "le port de 127.0.0.1 port " + std::to_string(port) + " " + test.error +
                      (test.error == plainHint
                           ? " pour le port 587 (ou aucune pour le 25), tls seulement pour le "
                             "port 465"
                           : " pour le port 465 (starttls pour le port 587)"));
        // The capture server heard no command at all, so nothing, not even EHLO, went out before
        // the mismatch was reported.
        if (capture) {
            EXPECT_EQ(capture->Commands(), "");
        }
    }
}

}  // namespace
}  // namespace sylke
