// `sylke -auto` against a real Postfix on the loopback: internationalised addresses, several
// recipients (one refused), and a security that does not match the port. Postfix needs
// root; elsewhere the test skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/sylke_run.h"
#include "mail/PostfixServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kMailTests = fs::path(__FILE__).parent_path().parent_path() / "mail";

// What Python's email package with its strict policy finds wrong in a message.
std::string StrictDefects(const fs::path& message, bool smtputf8) {
    // Each path and the flag reach Python as argv, not as code. Standard error is merged, so a
    // Python failure also comes back as text and fails a comparison with "".
    const std::string command =
        "/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import capture_server "
        "as c; sys.stdout.write(c.strict_defects(open(sys.argv[2], \"rb\").read(), sys.argv[3] == "
        "\"1\"))' '" +
        kMailTests.string() + "' '" + message.string() + "' " + (smtputf8 ? "1" : "0") + " 2>&1";
    std::string out;
    // Reads the pipe to its end in 512-byte chunks, so output of any length is kept whole.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return out;
}

class AutoMailPostfix : public ::testing::Test {
  protected:
    // Runs once for the suite. When Postfix cannot run, s_postfix stays null and SetUp skips every
    // test.
    static void SetUpTestSuite() {
        if (!sylke::test::PostfixServer::CanRun()) return;
        char pattern[] = "/tmp/sylke-postfix-certs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_certs = pattern;
        // mkdtemp makes the folder owner-only. 0755 lets processes under other users enter it and
        // read the certificates.
        fs::permissions(s_certs, fs::perms(0755));
        const std::string command = "sh '" + (kMailTests / "make_test_certs.sh").string() + "' '" +
                                    s_certs.string() + "' >'" + s_certs.string() + "/log' 2>&1";
        // The script's output goes to a log inside the certificate folder. A nonzero exit stops
        // the suite's set-up.
        ASSERT_EQ(std::system(command.c_str()), 0);
        // The real TLS port when it is free, so that the client's silence rule meets it.
        std::uint16_t tlsPort = 465;
        // Asks for 465 first. If that constructor throws, the server is built without a TLS port,
        // and TlsPort() may then differ from 465.
        try {
            s_postfix = std::make_unique<sylke::test::PostfixServer>(s_certs, tlsPort);
        } catch (const std::exception&) {
            s_postfix = std::make_unique<sylke::test::PostfixServer>(s_certs);
        }
    }
    static void TearDownTestSuite() {
        // The server is stopped before the folder it reads its certificates from is removed.
        s_postfix.reset();
        if (!s_certs.empty()) fs::remove_all(s_certs);
    }

    void SetUp() override {
        if (!s_postfix)
            GTEST_SKIP() << "Postfix needs root and /usr/sbin/postfix (scripts/install-deps.sh)";
        // Each test gets a fresh folder whose source and mirror trees are identical (a/f holding
        // "same"), so every run concords and only the mail is tested.
        char pattern[] = "/tmp/sylke-e2e-postfix-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        for (const char* root : {"src", "mir"}) {
            fs::create_directories(dir_ / root / "a");
            std::ofstream(dir_ / root / "a" / "f") << "same";
        }
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    sylke::test::RunResult Sylke(const std::string& server, const std::string& email,
                                 const std::string& keys) {
        // Binary mode keeps the bytes as written. The from value pairs a non-ASCII display name
        // with an internationalised domain, and the checks on each delivered message look for both
        // encoded forms. The case's keys come last.
        std::ofstream(dir_ / "sylke.ini", std::ios::binary)
            << "source=" << (dir_ / "src").string() << "\nmirroir=" << (dir_ / "mir").string()
            << "\ntype_sortie=0\nserveur_smtp=" << server << "\nemail=" << email
            << "\nfrom=Sauvegarde Élodie <sauvegarde@exämple.org>\nca_smtp="
            << (s_certs / "ca.pem").string() << "\n"
            << keys;
        return sylke::test::RunSylke(dir_);
    }

    static inline fs::path s_certs;
    static inline std::unique_ptr<sylke::test::PostfixServer> s_postfix;
    fs::path dir_;
};

TEST_F(AutoMailPostfix, DeliversToEveryAddressAsPeopleWriteThem) {
    struct Case {
        const char* name;
        std::string email;
        std::string keys;
        int status;
        std::vector<std::string> deliveredTo;
        std::string trouble;  // in the one line on standard error
    };
    // Only the plain port, with no security key.
    const std::string plain = "port_smtp=" + std::to_string(s_postfix->Port()) + "\n";
    const Case cases[] = {
        {"an internationalised domain and a second recipient",
         "Élodie <mailb@exämple.org>, admin@example.org",
         plain,
         0,
         {"mailb@xn--exmple-cua.org", "admin@example.org"},
         ""},
        {"a local part past ASCII through SMTPUTF8",
         "élodie@example.org",
         plain,
         0,
         {"élodie@example.org"},
         ""},
        {"over TLS from the first byte",
         "admin@example.org",
         "securite_smtp=tls\nport_smtp=" + std::to_string(s_postfix->TlsPort()) + "\n",
         0,
         {"admin@example.org"},
         ""},
        {"one recipient refused, the other served",
         "admin@example.org; b@elsewhere.test",
         plain,
         2,
         {"admin@example.org"},
         "destinataire refusé : b@elsewhere.test : 554 5.7.1 <b@elsewhere.test>: Relay access "
         "denied (envoyé à admin@example.org)"},
    };
    // A running count of the mailbox. Each case must add exactly its own recipients: from 0, the
    // four cases bring it to 2, 3, 4, then 5, the refused address adding nothing.
    std::size_t delivered = s_postfix->Delivered(0).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sylke::test::RunResult run = Sylke("localhost", c.email, c.keys);
        EXPECT_EQ(run.status, c.status) << run.err << s_postfix->Log();
        // An empty prefix counts every line, so standard output must be exactly one line.
        EXPECT_EQ(sylke::test::LinesStartingWith(run.out, "").size(), 1u) << run.out;
        if (c.trouble.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.trouble), std::string::npos) << run.err;
            EXPECT_EQ(sylke::test::LinesStartingWith(run.err, "").size(), 1u) << run.err;
        }
        const std::vector<std::string> messages =
            s_postfix->Delivered(delivered + c.deliveredTo.size());
        ASSERT_EQ(messages.size(), delivered + c.deliveredTo.size()) << s_postfix->Log();
        // Carries the new total into the next case.
        delivered = messages.size();
        for (const std::string& to : c.deliveredTo) {
            const auto found = std::find_if(messages.begin(), messages.end(), [&to](const auto& m) {
                // The header is matched between newlines, so one address cannot match inside a
                // longer one.
                return m.find("\nDelivered-To: " + to + "\n") != std::string::npos;
            });
            ASSERT_NE(found, messages.end()) << to;
            const fs::path copy = dir_ / "message.eml";
            std::ofstream(copy, std::ios::binary) << *found;
            // Only the message to a non-ASCII local part is judged as SMTPUTF8 mail, where raw
            // UTF-8 headers are allowed.
            EXPECT_EQ(StrictDefects(copy, to.starts_with("élodie")), "");
            // The display name must arrive as an RFC 2047 Q-encoded word, É being the UTF-8 bytes
            // C3 89.
            EXPECT_NE(found->find("\nFROM: Sauvegarde =?UTF-8?Q?=C3=89lodie?="), std::string::npos);
            // The internationalised sender domain must arrive in its xn-- form.
            EXPECT_NE(found->find(" <sauvegarde@xn--exmple-cua.org>"), std::string::npos);
        }
    }
}

TEST_F(AutoMailPostfix, ASecurityThatDoesNotMatchThePortEndsInSecondsWithItsFix) {
    struct Case {
        const char* name;
        std::string keys;
        std::string hint;
    };
    const std::string tlsPort = std::to_string(s_postfix->TlsPort());
    // The list is built in a lambda so that the cases for port 465 are added only when the server
    // really holds that port.
    const std::vector<Case> cases = [&] {
        std::vector<Case> list = {
            {"tls against the port in clear",
             "securite_smtp=tls\nport_smtp=" + std::to_string(s_postfix->Port()) + "\n",
             "parle SMTP en clair, pas TLS : securite_smtp=starttls pour le port 587"},
        };
        // Silence is read as TLS on the TLS port only.
        if (s_postfix->TlsPort() == 465) {
            // Both cases reach the TLS port without TLS, and the same hint is expected for each.
            list.push_back(
                {"starttls against 465", "securite_smtp=starttls\nport_smtp=465\n",
                 "attend TLS dès le premier octet : securite_smtp=tls pour le port 465"});
            list.push_back(
                {"aucune against 465", "securite_smtp=aucune\nport_smtp=465\n",
                 "attend TLS dès le premier octet : securite_smtp=tls pour le port 465"});
        }
        return list;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each mismatch must end within ten seconds, not wait out a long network timeout.
        const auto start = std::chrono::steady_clock::now();
        const sylke::test::RunResult run = Sylke("localhost", "admin@example.org", c.keys);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.hint), std::string::npos) << run.err;
        // Exactly one line on standard error, holding the hint.
        EXPECT_EQ(sylke::test::LinesStartingWith(run.err, "").size(), 1u) << run.err;
    }
    // Skips only after the cleartext case has run, so the result shows that the cases for port 465
    // were left out.
    if (s_postfix->TlsPort() != 465) GTEST_SKIP() << "port 465 is taken: its cases were left out";
}

}  // namespace
