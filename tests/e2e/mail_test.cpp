// `sylke -auto` mailing its report over TLS with a login: the built program, a sylke.ini
// with the mail keys, aiosmtpd on a free loopback port and certificates made by openssl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/sylke_run.h"
#include "mail/CaptureServer.h"
#include "mail/ScriptedServer.h"

namespace {

namespace fs = std::filesystem;

// The password is handed both to the capture server's login and to sylke.ini, and the tests then
// search standard output and standard error for it, so a leaked password shows up as a failure.
constexpr const char* kPassword = "s3cr3t-Pw";

// Takes `a` by value and appends `b` to it, so the caller's vector stays as it was; for example,
// With(login, {"--auth-in-clear"}) gives the three login items followed by the fourth.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The certificates are made once per suite into the shared s_certs, while each test gets its own
// dir_ holding two matching trees and the sylke.ini it writes; Sylke() runs the built program in
// that dir_.
class AutoMail : public ::testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX in place, so `pattern` then names the folder it created. The
    // script is found two folders above this source file, under mail/. Its output goes to a log
    // inside the certificate folder, and a non-zero exit fails the suite's setup.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/sylke-e2e-certs-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_certs = pattern;
        const std::string script =
            (fs::path(__FILE__).parent_path().parent_path() / "mail" / "make_test_certs.sh")
                .string();
        const std::string command =
            "sh '" + script + "' '" + s_certs.string() + "' >'" + s_certs.string() + "/log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Runs once after the last test of the suite, so every test shares the same certificates.
    static void TearDownTestSuite() { fs::remove_all(s_certs); }

    void SetUp() override {
        char pattern[] = "/tmp/sylke-e2e-mail-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Source and mirror alike: a delivered report exits with 0.
        for (const char* root : {"src", "mir"}) {
            // A first-level folder "a" in each root, holding one file with the same contents on
            // both sides.
            fs::create_directories(dir_ / root / "a");
            std::ofstream(dir_ / root / "a" / "f") << "same";
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds the options that make the capture server present a certificate. For example,
    // Presenting("--tls", "expired") gives "--tls", then <certs>/expired.pem, then
    // <certs>/expired.key.
    static std::vector<std::string> Presenting(const char* mode, const std::string& name) {
        return {mode, (s_certs / (name + ".pem")).string(), (s_certs / (name + ".key")).string()};
    }

    // Mail only, to the given server, with the mail keys given.
    void Settings(const std::string& server, const std::string& mailKeys) {
        // Binary mode keeps "\n" as written. ca_smtp names the suite's ca.pem, so only
        // certificates it signed verify. mailKeys comes last and must end with a newline of its
        // own.
        std::ofstream(dir_ / "sylke.ini", std::ios::binary)
            << "source=" << (dir_ / "src").string() << "\nmirroir=" << (dir_ / "mir").string()
            << "\ntype_sortie=0\nnomfichier=rapport\nserveur_smtp=" << server
            << "\nemail=Admin <admin@example.org>\nfrom=Sauvegarde Élodie "
               "<sauvegarde@example.org>\n"
            << "ca_smtp=" << (s_certs / "ca.pem").string() << "\n"
            << mailKeys;
    }

    // Mail only, in clear, with the addresses given.
    void PlainSettings(std::uint16_t port, const std::string& email, const std::string& from) {
        std::ofstream(dir_ / "sylke.ini", std::ios::binary)
            << "source=" << (dir_ / "src").string() << "\nmirroir=" << (dir_ / "mir").string()
            << "\ntype_sortie=0\nserveur_smtp=127.0.0.1\nport_smtp=" << port << "\nemail=" << email
            << "\nfrom=" << from << "\n";
    }

    sylke::test::RunResult Sylke() { return sylke::test::RunSylke(dir_); }

    // Static, so it is set in SetUpTestSuite and read by every test.
    static inline fs::path s_certs;
    fs::path dir_;
};

TEST_F(AutoMail, ReachesTheServerOverTlsWithALogin) {
    struct Case {
        const char* name;
        const char* mode;
        const char* security;
        const char* commands;
    };
    const Case cases[] = {
        {"STARTTLS", "--starttls", "starttls",
         "clear EHLO\nclear STARTTLS\ntls EHLO\ntls AUTH\ntls MAIL\ntls RCPT\ntls DATA\ntls "
         "QUIT\n"},
        {"implicit TLS", "--tls", "tls",
         "tls EHLO\ntls AUTH\ntls MAIL\ntls RCPT\ntls DATA\ntls QUIT\n"},
    };
    // Each case gets a fresh server, so Read(1, …) below always selects the one mail this run
    // sent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is asked for port 0 and then reports the port it actually listens on, which
        // goes into the ini; the certificate is the one named localhost, matching the host the ini
        // gives.
        sylke::test::CaptureServer server(
            0, With(Presenting(c.mode, "localhost"), {"--login", "sylke", kPassword}));
        Settings("localhost", std::string("securite_smtp=") + c.security +
                                  "\nport_smtp=" + std::to_string(server.Port()) +
                                  "\nutilisateur_smtp=sylke\nmotdepasse_smtp=" + kPassword + "\n");
        const sylke::test::RunResult run = Sylke();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Each command is prefixed with the channel it arrived on, so the STARTTLS case also
        // proves that EHLO is repeated once the channel is encrypted and that AUTH only happens
        // inside TLS.
        EXPECT_EQ(server.Commands(), c.commands);
        EXPECT_EQ(server.Read(1, "login"), "sylke");
        const std::string envelope = server.Read(1, "envelope");
        // The envelope lists the HELO name, then the sender, then the recipients, one per line;
        // the newline before the sender skips the HELO name.
        EXPECT_NE(envelope.find("\nsauvegarde@example.org\nadmin@example.org\n"), std::string::npos)
            << envelope;
        const std::string headers = server.Read(1, "headers");
        EXPECT_TRUE(
            headers.starts_with("From: Sauvegarde Élodie <sauvegarde@example.org>\n"
                                "Subject: Rapport auto : "))
            << headers;
        // The subject ends with the verdict, "concordant" here because both trees hold the same
        // file.
        EXPECT_TRUE(headers.ends_with(" - concordant\n")) << headers;
        EXPECT_EQ(run.out.find(kPassword), std::string::npos);
    }
}

TEST_F(AutoMail, EveryFailureIsOneLineThatNamesItsCause) {
    struct Case {
        const char* name;
        std::vector<std::string> server;  // capture server options; none: no server
        std::string host;
        std::string keys;  // besides the port
        std::string cause;
        const char* commands;
    };
    const std::vector<std::string> login = {"--login", "sylke", kPassword};
    // Ends with "motdepasse_smtp=", so each case appends its own password and newline.
    const std::string starttls = "securite_smtp=starttls\nutilisateur_smtp=sylke\nmotdepasse_smtp=";
    // The expected commands show how far the dialogue got. A failed certificate check stops right
    // after STARTTLS, with nothing sent over TLS. Implicit TLS with an expired certificate records
    // no command at all. A login without encryption is refused before any command is sent.
    const Case cases[] = {
        {"wrong password", With(Presenting("--starttls", "localhost"), login), "localhost",
         starttls + "wrong-Pw\n", "authentification refusée : 535 5.7.8",
         "clear EHLO\nclear STARTTLS\ntls EHLO\ntls AUTH\ntls QUIT\n"},
        {"unknown authority", With(Presenting("--starttls", "stranger"), login), "localhost",
         starttls + kPassword + "\n",
         "vérification TLS échouée : autorité de certification inconnue",
         "clear EHLO\nclear STARTTLS\n"},
        {"name mismatch", With(Presenting("--starttls", "wrongname"), login), "localhost",
         starttls + kPassword + "\n",
         "vérification TLS échouée : le certificat est celui d'un autre nom",
         "clear EHLO\nclear STARTTLS\n"},
        {"expired", With(Presenting("--tls", "expired"), login), "127.0.0.1",
         "securite_smtp=tls\nutilisateur_smtp=sylke\nmotdepasse_smtp=" + std::string(kPassword) +
             "\n",
         "vérification TLS échouée : certificat expiré", ""},
        {"STARTTLS not offered", With(login, {"--auth-in-clear"}), "127.0.0.1",
         starttls + kPassword + "\n", "le serveur ne propose pas STARTTLS",
         "clear EHLO\nclear QUIT\n"},
        {"a login without TLS", With(login, {"--auth-in-clear"}), "127.0.0.1",
         "securite_smtp=aucune\nutilisateur_smtp=sylke\nmotdepasse_smtp=" + std::string(kPassword) +
             "\n",
         "identifiant smtp donné sans chiffrement", ""},
        {"name not found",
         {},
         "no-such-host.invalid",
         "",
         "serveur smtp introuvable : no-such-host.invalid",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<sylke::test::CaptureServer> server;
        int port = 9;  // discard: nothing listens there on the loopback
        // In this test, an empty list of options means no server is started, and port 9 stays in
        // place.
        if (!c.server.empty()) {
            server.emplace(0, c.server);
            port = server->Port();
        }
        // The port key goes after the case's keys; in the "name not found" case the keys are
        // empty, so the port is the only mail key.
        Settings(c.host, c.keys + "port_smtp=" + std::to_string(port) + "\n");
        const sylke::test::RunResult run = Sylke();
        EXPECT_EQ(run.status, 2) << run.err;
        // One line on standard error, and it says why.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(
            run.err.starts_with("sylke: Echec d'envoi du mail a Admin <admin@example.org> par " +
                                c.host + " : " + c.cause))
            << run.err;
        if (server) {
            EXPECT_EQ(server->Commands(), c.commands);
        }
        // Both streams are checked for the right password and for the wrong one.
        for (const std::string& said : {run.out, run.err}) {
            EXPECT_EQ(said.find(kPassword), std::string::npos) << said;
            EXPECT_EQ(said.find("wrong-Pw"), std::string::npos) << said;
        }
    }
}

TEST_F(AutoMail, AddressesAsPeopleWriteThem) {
    struct Case {
        const char* name;
        std::vector<std::string> server;
        std::string email;
        std::string from;
        int status;
        std::string envelope;  // after the HELO name; empty: no mail arrived
        std::string trouble;   // what the one line on standard error says after its start
    };
    // Recipients may be separated by "," or ";". A display name containing a comma stays one
    // mailbox. A non-ASCII domain reaches the envelope in its xn-- form. A refused recipient still
    // lets the mail go to the others, while a missing SMTPUTF8 or a malformed address stops the
    // sending before MAIL.
    const Case cases[] = {
        {"an internationalised domain and a second recipient",
         {},
         "Élodie <mailb@exämple.org>, b@example.org",
         "Sylke <sylke@exämple.org>",
         0,
         "sylke@xn--exmple-cua.org\nmailb@xn--exmple-cua.org\nb@example.org\n",
         ""},
        {"a name with a comma is one mailbox",
         {},
         "Dupont, Jean <jean@example.fr>",
         "sylke@example.org",
         0,
         "sylke@example.org\njean@example.fr\n",
         ""},
        {"one of two recipients refused",
         {"--refuse", "nobody@example.org"},
         "a@example.org; nobody@example.org",
         "sylke@example.org",
         2,
         "sylke@example.org\na@example.org\n",
         "destinataire refusé : nobody@example.org : 550 5.1.1 <nobody@example.org>: Recipient "
         "address rejected (envoyé à a@example.org)"},
        {"a local part past ASCII, SMTPUTF8 offered",
         {"--smtputf8"},
         "élodie@example.org",
         "sylke@example.org",
         0,
         "sylke@example.org\nélodie@example.org\n",
         ""},
        {"a local part past ASCII, SMTPUTF8 not offered",
         {},
         "élodie@example.org",
         "sylke@example.org",
         2,
         "",
         "le serveur ne propose pas SMTPUTF8, nécessaire pour l'adresse élodie@example.org : rien "
         "n'a été envoyé"},
        {"a recipient that is not an address",
         {},
         "a@example.org, Jean",
         "sylke@example.org",
         2,
         "",
         "email invalide : « Jean » : pas de « @ »"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sylke::test::CaptureServer server(0, c.server);
        PlainSettings(server.Port(), c.email, c.from);
        const sylke::test::RunResult run = Sylke();
        EXPECT_EQ(run.status, c.status) << run.err;
        // Standard output holds the verdict line alone, whatever the mail came to.
        EXPECT_EQ(sylke::test::LinesStartingWith(run.out, "").size(), 1u) << run.out;
        EXPECT_TRUE(run.out.starts_with(c.status == 0 ? "sylke: concordant" : "sylke: incident"))
            << run.out;
        if (c.trouble.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            // The whole of standard error must match exactly: the prefix, the email key as
            // written, then the cause.
            EXPECT_EQ(run.err, "sylke: Echec d'envoi du mail a " + c.email +
                                   " par 127.0.0.1 : " + c.trouble + "\n");
        }
        const std::string envelope = server.Read(1, "envelope");
        // No mail means there was no MAIL command either, and the content checks below are
        // skipped.
        if (c.envelope.empty()) {
            EXPECT_EQ(envelope, "");
            EXPECT_EQ(server.Commands().find("MAIL"), std::string::npos) << server.Commands();
            continue;
        }
        // Drops the HELO name up to its newline and compares the sender and recipients.
        EXPECT_EQ(envelope.substr(envelope.find('\n') + 1), c.envelope);
        EXPECT_EQ(server.Read(1, "defects"), "");
        // The text part leads with the verdict, the HTML part is the report.
        EXPECT_TRUE(server.Read(1, "text").starts_with("sylke: concordant: "))
            << server.Read(1, "text");
        EXPECT_NE(server.Read(1, "body").find("<html>"), std::string::npos);
    }
}

TEST_F(AutoMail, AFromWithoutAnAddressIsTroubleBeforeAnyMail) {
    // Nothing reaches the server, so the invalid from is caught before any connection.
    sylke::test::CaptureServer server;
    PlainSettings(server.Port(), "admin@example.org", "sylke");
    const sylke::test::RunResult run = Sylke();
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("from « sylke » invalide : pas de « @ »"), std::string::npos) << run.err;
    EXPECT_EQ(server.Commands(), "");
}

TEST_F(AutoMail, AServersWordsReachStandardErrorOnlyEscaped) {
    // Each ReadLine consumes one client command before the next reply: the greeting, the EHLO
    // answer, a 550 to the sender carrying ESC and BEL control bytes, then the answer to QUIT.
    sylke::test::ScriptedServer refusing([](sylke::test::ScriptedPeer& peer) {
        peer.Send("220 ready\r\n");
        peer.ReadLine();
        peer.Send("250 hello\r\n");
        peer.ReadLine();
        peer.Send("550 5.7.1 \x1b[2J\x07refused\r\n");
        peer.ReadLine();
        peer.Send("221 bye\r\n");
    });
    PlainSettings(refusing.Port(), "admin@example.org", "sylke@example.org");
    const sylke::test::RunResult run = Sylke();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "sylke: incident: 1 problème(s)\n");
    // The control bytes appear as the literal text \x1b and \x07, so the terminal never receives
    // them.
    EXPECT_EQ(run.err,
              "sylke: Echec d'envoi du mail a admin@example.org par 127.0.0.1 : "
              "expéditeur refusé : 550 5.7.1 \\x1b[2J\\x07refused\n");
}

// A co-recipient that no longer exists makes every run trouble; the fall of the source that
// follows is still judged against the last run that read the source whole, and the mail that
// reaches the other recipient says so.
TEST_F(AutoMail, ADeadCoRecipientDoesNotHideTheAlarm) {
    // This makes eleven files per tree with "f"; removing 0 to 6 later leaves four.
    for (int i = 0; i < 10; ++i)
        for (const char* root : {"src", "mir"})
            std::ofstream(dir_ / root / "a" / std::to_string(i)) << i;
    sylke::test::CaptureServer server(0, {"--refuse", "ancien@example.org"});
    PlainSettings(server.Port(), "admin@example.org, ancien@example.org", "sylke@example.org");
    // Appending keeps the keys PlainSettings wrote and gives both runs the same history file.
    std::ofstream(dir_ / "sylke.ini", std::ios::app) << "historique=h.db\n";
    const sylke::test::RunResult first = Sylke();
    // Status 2 because the refused co-recipient is trouble, yet the first run raises no alert.
    ASSERT_EQ(first.status, 2) << first.err;
    EXPECT_EQ(first.out.find("alerte"), std::string::npos) << first.out;

    // The files are removed from both trees, so they still concord and the alert can only come
    // from the fall measured against the history.
    for (int i = 0; i < 7; ++i)
        for (const char* root : {"src", "mir"}) fs::remove(dir_ / root / "a" / std::to_string(i));
    const sylke::test::RunResult fallen = Sylke();
    EXPECT_EQ(fallen.status, 2) << fallen.err;
    EXPECT_NE(fallen.out.find("sylke: alerte: "), std::string::npos) << fallen.out;
    EXPECT_TRUE(fallen.out.ends_with("sylke: incident: 1 problème(s)\n")) << fallen.out;
    // Read(2, …) is the second captured mail, the one from the run after the fall; its headers
    // carry the alert.
    EXPECT_NE(server.Read(2, "headers").find("ALERTE"), std::string::npos)
        << server.Read(2, "headers");
}

}  // namespace
