/*
 * Tests the report worker, which checks the report settings, writes the HTML report to a file,
 * mails it or does both, and says what happened through message boxes and trouble lines. RunReport
 * runs the worker on its own thread against a MemoryView, which records each box in messages and
 * each trouble line in troubles for the assertions. A parameterised table covers how settings,
 * listings and SMTP peers combine, and the named tests look closer at mail envelopes, subjects,
 * refusals, file names, failed writes and replacement. CaptureServer stores what an accepting
 * server received. ScriptedServer plays fixed SMTP replies. ClosedPort gives a loopback port that
 * refuses connections.
 */
#include "delivery/report_worker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "../mail/CaptureServer.h"
#include "../mail/ScriptedServer.h"
#include "core/memory_view.h"
#include "core/tree_fixture.h"
#include "delivery/mail_delivery.h"
#include "text/text.h"

namespace sylke {
namespace {

using testing_support::MemoryView;
using testing_support::TempTree;

// Runs the report worker on a thread of its own, as the window does, and waits for it.
ReportOutcome RunReport(MemoryView& view, bool showMessages) {
    // The audience pairs the view that receives boxes and trouble lines with whether boxes are
    // shown; false stands for the unattended run.
    const WorkerAudience audience{&view, showMessages};
    view.listings.Pair();
    ReportOutcome outcome;
    // Joining at once keeps outcome and view alive for the whole run and makes what the worker
    // wrote visible to the caller after join returns.
    std::jthread([&] {
        outcome = BuildAndDeliverReport(view.report, view.listings, audience);
    }).join();
    return outcome;
}

// A loopback port that refuses connections while this object holds it (bound, not listening).
class ClosedPort {
  public:
    // The zeroed address has port 0, so bind lets the kernel pick a free loopback port, and
    // getsockname reads which one it chose. With no listen, connections to it are refused. If
    // either call fails, port_ stays 0.
    ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (::bind(socket_.Get(), raw, length) == 0 &&
            ::getsockname(socket_.Get(), raw, &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    int Port() const { return port_; }

  private:
    // The port stays bound only while this descriptor is held, which stops another socket from
    // taking it during the test.
    UniqueSocket socket_;
    int port_ = 0;
};

// umask can only be read by setting it, so the old mask is put straight back before it is
// returned.
mode_t CurrentUmaskForTest() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file that cannot be opened reads as an empty string, because the stream iterator starts at its
// end.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// How the SMTP port behaves: None leaves it on the ClosedPort, Accepting uses a CaptureServer, and
// Refusing uses a ScriptedServer that rejects the recipient.
enum class Peer { None, Accepting, Refusing };

// One row of the table. The fields from showMessages through peer are inputs; boxes and the flags
// after it are expected results.
struct Case {
    const char* name;
    bool showMessages;
    bool listings;
    bool server;
    bool email;
    bool checkFile;
    bool checkEmail;
    Peer peer;
    std::vector<std::string> boxes;  // texts of the boxes, in order
    bool fileWritten;
    bool mailSent;
    bool footerInFile;
    bool delivered;
};

// Take the row "both, server refuses the recipient": interactive, listings present, both outputs
// checked, and a Refusing peer. The mail fails first, then the file is written, so the boxes come
// in that order. No mail is captured, the file carries the footer, and delivered is false because
// one output failed.
const Case kCases[] = {
    {"interactive, listings empty: only that is said",
     true,
     false,
     false,
     false,
     true,
     true,
     Peer::None,
     {"Aucun rapport a envoyer"},
     false,
     false,
     false,
     false},
    {"automatic, listings empty: delivered all the same",
     false,
     false,
     true,
     true,
     true,
     false,
     Peer::None,
     {},
     true,
     false,
     false,
     true},
    {"interactive, no server for the mail",
     true,
     true,
     false,
     true,
     false,
     true,
     Peer::None,
     {"Un serveur smtp doit etre précisé"},
     false,
     false,
     false,
     false},
    {"automatic, no server nor address: a file needs neither",
     false,
     true,
     false,
     false,
     true,
     false,
     Peer::None,
     {},
     true,
     false,
     false,
     true},
    {"interactive, both, no server: the file is written all the same",
     true,
     true,
     false,
     true,
     true,
     true,
     Peer::None,
     {"Un serveur smtp doit etre précisé", "Rapport créé"},
     true,
     false,
     false,
     false},
    {"automatic, both, no address: the file is written all the same",
     false,
     true,
     true,
     false,
     true,
     true,
     Peer::None,
     {},
     true,
     false,
     false,
     false},
    {"interactive, no address for the mail",
     true,
     true,
     true,
     false,
     false,
     true,
     Peer::None,
     {"Un email doit etre précisé"},
     false,
     false,
     false,
     false},
    {"interactive, no address, file only: written",
     true,
     true,
     true,
     false,
     true,
     false,
     Peer::None,
     {"Rapport créé"},
     true,
     false,
     false,
     true},
    {"neither box: nothing would be delivered, said so",
     true,
     true,
     true,
     true,
     false,
     false,
     Peer::None,
     {"Une sortie doit etre précisée (Fichier ou Email)"},
     false,
     false,
     false,
     false},
    {"file only",
     true,
     true,
     true,
     true,
     true,
     false,
     Peer::None,
     {"Rapport créé"},
     true,
     false,
     false,
     true},
    {"e-mail only",
     true,
     true,
     true,
     true,
     false,
     true,
     Peer::Accepting,
     {"Email bien envoye !"},
     false,
     true,
     false,
     true},
    {"both, automatic",
     false,
     true,
     true,
     true,
     true,
     true,
     Peer::Accepting,
     {},
     true,
     true,
     true,
     true},
    {"both, server refuses the recipient",
     true,
     true,
     true,
     true,
     true,
     true,
     Peer::Refusing,
     {"Echec d'envoi du mail !", "Rapport créé"},
     true,
     false,
     true,
     false},
    {"both, refused, automatic: one trouble line, no box",
     false,
     true,
     true,
     true,
     true,
     true,
     Peer::Refusing,
     {},
     true,
     false,
     true,
     false},
    {"both, nobody listening",
     true,
     true,
     true,
     true,
     true,
     true,
     Peer::None,
     {"Echec d'envoi du mail !", "Rapport créé"},
     true,
     false,
     false,
     false},
};

class ReportWorker : public ::testing::TestWithParam<Case> {};

// Builds the view from the row, points the mail port at the chosen peer, runs the worker, and then
// checks the boxes, the file, the captured mail, the outcome and the trouble lines.
TEST_P(ReportWorker, ChecksDeliversAndTells) {
    const Case& c = GetParam();
    TempTree out;
    MemoryView view;
    // When listings is false, source and mirror stay empty, which is the "nothing to report" case.
    if (c.listings) {
        view.listings.source = {{"/src/a", "1 234"}, {"/src/b", "5"}};
        view.listings.mirror = {{"/mir/a", "1 234"}, {"/mir/c", "7"}};
    }
    if (c.server) view.report.smtpServer = "127.0.0.1";
    if (c.email) view.report.email = "dest@example.org";
    view.report.from = "Sylke <sylke@example.org>";
    // The name is given without an extension; the worker adds ".html", as the checks below on
    // "rapport.html" expect.
    view.report.fileName = out.path("rapport");
    view.report.wantFile = c.checkFile;
    view.report.wantMail = c.checkEmail;

    std::optional<test::CaptureServer> capture;
    std::optional<test::ScriptedServer> refusing;
    // The ClosedPort is built for every row and is the default port, so a Peer::None row that
    // reaches sending gets a refused connection.
    const ClosedPort closed;
    view.report.mail.port = closed.Port();
    if (c.peer == Peer::Accepting) {
        capture.emplace();
        view.report.mail.port = capture->Port();
    }
    if (c.peer == Peer::Refusing)
        refusing.emplace([](test::ScriptedPeer& peer) {
            peer.Send("220 ready\r\n");
            peer.ReadLine();
            peer.Send("250 hello\r\n");
            peer.ReadLine();
            peer.Send("250 ok\r\n");
            peer.ReadLine();
            peer.Send("550 no such user\r\n");
            peer.ReadLine();
            peer.Send("221 bye\r\n");
        });
    if (refusing) view.report.mail.port = refusing->Port();

    const ReportOutcome outcome = RunReport(view, c.showMessages);

    // Each box's first line is its fixed text; what follows says which file, or why not.
    std::vector<std::string> boxes;
    // A box's text is split at its first newline. Without one, find returns npos, substr keeps the
    // whole text, and the detail is empty.
    for (const auto& m : view.messages) {
        const std::size_t end = m.text.find('\n');
        boxes.push_back(m.text.substr(0, end));
        const std::string detail = end == std::string::npos ? "" : m.text.substr(end + 1);
        if (boxes.back() == "Rapport créé") {
            EXPECT_EQ(detail, out.path("rapport") + ".html");
        }
        // The box detail for a mail failure must be the same reason that ends the trouble line
        // after " : ".
        if (boxes.back() == "Echec d'envoi du mail !") {
            ASSERT_FALSE(view.troubles.empty());
            EXPECT_FALSE(detail.empty());
            EXPECT_TRUE(view.troubles[0].ends_with(" : " + detail)) << view.troubles[0];
        }
    }
    EXPECT_EQ(boxes, c.boxes);
    const std::string file = out.path("rapport.html");
    EXPECT_EQ(std::filesystem::exists(file), c.fileWritten);
    if (c.fileWritten) {
        const std::string text = ReadAll(file);
        // The "Aucun dossier." lead shows up only when the listings were empty.
        EXPECT_EQ(text.starts_with("Aucun dossier.<html>"), !c.listings);
        EXPECT_EQ(text.find("Rapport automatique !") != std::string::npos, c.footerInFile);
        EXPECT_TRUE(text.ends_with("\n<br><br></body></html>"));
    }
    if (capture) {
        // Mail 1 is the first message the capture server stored; an empty read means nothing was
        // sent.
        EXPECT_EQ(!capture->Read(1, "eml").empty(), c.mailSent);
    }
    EXPECT_EQ(outcome.delivered, c.delivered);
    // Whatever stopped a delivery is told even where no box may show, once.
    EXPECT_EQ(view.troubles.empty(), c.delivered || (c.showMessages && !c.listings));
    EXPECT_LE(view.troubles.size(), 1u);
    // Only a Refusing peer makes a checked mail fail with a peer present; its line must quote the
    // 550 reply.
    if (c.checkEmail && !c.mailSent && c.peer != Peer::None) {
        ASSERT_EQ(view.troubles.size(), 1u);
        EXPECT_EQ(view.troubles[0],
                  "Echec d'envoi du mail a dest@example.org par 127.0.0.1 : destinataire "
                  "refusé : 550 no such user");
    }
    // A Peer::None row that gets as far as connecting hits the ClosedPort, so the trouble names
    // that port.
    if (c.checkEmail && c.peer == Peer::None && c.listings && c.server && c.email) {
        ASSERT_EQ(view.troubles.size(), 1u);
        EXPECT_EQ(view.troubles[0],
                  "Echec d'envoi du mail a dest@example.org par 127.0.0.1 : "
                  "connexion refusée par 127.0.0.1 port " +
                      std::to_string(closed.Port()));
    }
}

// Test names are built from the row index because gtest rejects the spaces and punctuation in the
// case descriptions.
INSTANTIATE_TEST_SUITE_P(Table, ReportWorker, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The source folder holds 1024 KiB and the mirror 1000 KiB, so they differ. The body shows the
// not-equal sign and the gap 1000 - 1024 = -24, and the '&' in the folder name is escaped in the
// HTML.
TEST(ReportWorkerMail, SendsTheReportWithItsSubjectAndFooter) {
    test::CaptureServer capture;
    MemoryView view;
    view.report.mail.port = capture.Port();
    view.listings.source = {{"/src/a & b", "1 024", 1024 * 1024, 1}};
    view.listings.mirror = {{"/mir/a & b", "1 000", 1000 * 1024, 1}};
    view.listings.sourceRoot.listed = view.listings.mirrorRoot.listed = true;
    view.report.smtpServer = "127.0.0.1";
    view.report.email = "dest@example.org";
    view.report.wantMail = true;
    const ReportOutcome outcome = RunReport(view, false);
    EXPECT_TRUE(outcome.delivered);
    EXPECT_FALSE(outcome.concordant);
    // The envelope read lists the sender and the recipients one per line; with no from set, the
    // sender is kReportSenderAddress.
    const std::string envelope = capture.Read(1, "envelope");
    EXPECT_NE(envelope.find(std::string(kReportSenderAddress) + "\n"), std::string::npos);
    EXPECT_NE(envelope.find("dest@example.org\n"), std::string::npos);
    const std::string eml = capture.Read(1, "eml");
    EXPECT_NE(eml.find("Subject: Rapport auto : " +
                       FormatLocalTime(std::time(nullptr), "%d/%m/%Y") + " - DIFFERENT\r\n"),
              std::string::npos)
        << eml;
    // Without a from, the fixed sender names itself in the header too.
    EXPECT_NE(eml.find("FROM: <" + std::string(kReportSenderAddress) + ">\r\n"), std::string::npos);
    EXPECT_EQ(capture.Read(1, "defects"), "");
    // The text part: the verdict line, then the folder that differs.
    const std::string text = capture.Read(1, "text");
    EXPECT_TRUE(text.starts_with("sylke: différent: ")) << text;
    EXPECT_NE(text.find("a & b : source 1"), std::string::npos) << text;
    const std::string body = capture.Read(1, "body");
    EXPECT_NE(body.find("/src/a &amp; b"), std::string::npos);
    EXPECT_NE(body.find("&#8800;</span>&nbsp;-24</td>"), std::string::npos) << body;
    EXPECT_NE(body.find("Ne repondez pas a ce mail </b></font><br><br>"), std::string::npos)
        << body;
}

// Each case gives the from and email settings, then the envelope and the From header the mail must
// carry. The envelope always starts with the server between brackets. Display names are dropped
// from the envelope but kept in the header, a domain with a non-ASCII letter goes out in its ASCII
// form, and a comma-separated email setting gives one envelope recipient per address.
TEST(ReportWorkerMail, TheTextsNameTheEnvelopeAndTheRecipient) {
    struct Case {
        const char* from;
        const char* email;
        std::string envelope;  // sender, then recipient
        const char* shownFrom;
    };
    const Case cases[] = {
        {"Sauvegarde Élodie <sauvegarde@example.org>", "Admin Été <dest@example.org>",
         "sauvegarde@example.org\ndest@example.org\n",
         "From: Sauvegarde Élodie <sauvegarde@example.org>\n"},
        {"sauvegarde@example.org", "<dest@example.org>",
         "sauvegarde@example.org\ndest@example.org\n", "From: sauvegarde@example.org\n"},
        {"", "dest@example.org", std::string(kReportSenderAddress) + "\ndest@example.org\n",
         "From: sylke@localhost.localdomain\n"},
        {"Élodie <mailb@exämple.org>", "a@x.org, Dupont, Jean <jean@example.fr>",
         "mailb@xn--exmple-cua.org\na@x.org\njean@example.fr\n",
         "From: Élodie <mailb@xn--exmple-cua.org>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        test::CaptureServer capture;
        MemoryView view;
        view.report.mail.port = capture.Port();
        view.listings.source = {{"/s/a", "1 024", 1024 * 1024, 1}};
        view.listings.mirror = {{"/m/a", "1 024", 1024 * 1024, 1}};
        view.listings.sourceRoot.listed = view.listings.mirrorRoot.listed = true;
        view.report.smtpServer = "127.0.0.1";
        view.report.email = c.email;
        view.report.from = c.from;
        view.report.wantMail = true;
        const ReportOutcome outcome = RunReport(view, false);
        EXPECT_TRUE(outcome.delivered);
        EXPECT_EQ(capture.Read(1, "envelope"), "[127.0.0.1]\n" + c.envelope);
        const std::string headers = capture.Read(1, "headers");
        EXPECT_TRUE(headers.starts_with(c.shownFrom)) << headers;
        // Both listings hold the same 1024 KiB, so the headers end with the concordant verdict.
        EXPECT_TRUE(headers.ends_with(" - concordant\n")) << headers;
    }
}

// The subject ends with the verdict. Equal bytes, 4096 and 4096, give concordant. A mirror one
// byte short, 4095, gives DIFFERENT. Equal bytes with a short total recorded on the mirror root
// give INCIDENT.
TEST(ReportWorkerMail, TheSubjectEndsWithTheVerdict) {
    struct Case {
        const char* name;
        std::int64_t mirrorBytes;
        bool shortTotal;
        const char* ending;
    };
    const Case cases[] = {
        {"alike", 4096, false, " - concordant"},
        {"a folder differs", 4095, false, " - DIFFERENT"},
        {"a total may be short", 4096, true, " - INCIDENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CaptureServer capture;
        MemoryView view;
        view.report.mail.port = capture.Port();
        view.listings.source = {{"/s/a", "4", 4096, 1}};
        view.listings.mirror = {{"/m/a", "4", c.mirrorBytes, 1}};
        view.listings.sourceRoot.listed = view.listings.mirrorRoot.listed = true;
        if (c.shortTotal) view.listings.mirrorRoot.shortTotals = {{"/m/a/x", "Permission denied"}};
        view.report.smtpServer = "127.0.0.1";
        view.report.email = "dest@example.org";
        view.report.wantMail = true;
        RunReport(view, false);
        const std::string headers = capture.Read(1, "headers");
        EXPECT_TRUE(headers.ends_with(
            "\nSubject: Rapport auto : " + FormatLocalTime(std::time(nullptr), "%d/%m/%Y") +
            c.ending + "\n"))
            << headers;
    }
}

// A user name and password with SmtpSecurity::None stop the send before any SMTP command goes out,
// so Commands is empty. The password must not appear on standard output either.
TEST(ReportWorkerMail, NoPasswordGoesOutInClear) {
    test::CaptureServer capture;
    MemoryView view;
    view.report.mail = {SmtpSecurity::None, capture.Port(), "sylke", "s3cr3t", ""};
    view.listings.source = {{"/s/a", "1"}};
    view.report.smtpServer = "127.0.0.1";
    view.report.email = "dest@example.org";
    view.report.wantMail = true;
    ::testing::internal::CaptureStdout();
    const ReportOutcome outcome = RunReport(view, false);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(capture.Commands(), "");
    EXPECT_EQ(view.troubles,
              std::vector<std::string>{"Echec d'envoi du mail a dest@example.org par 127.0.0.1 : "
                                       "identifiant smtp donné sans chiffrement : choisir starttls "
                                       "ou tls"});
    EXPECT_EQ(out.find("s3cr3t"), std::string::npos);
}

// This script rejects the sender at the stage after the hello, so the refusal is reported as the
// sender's, not the recipient's. The run is interactive, so exactly one box is expected.
TEST(ReportWorkerMail, ARefusalIsToldOnceWithTheServersWords) {
    test::ScriptedServer refusing([](test::ScriptedPeer& peer) {
        peer.Send("220 ready\r\n");
        peer.ReadLine();
        peer.Send("250 hello\r\n");
        peer.ReadLine();
        peer.Send("550 5.7.1 sender refused\r\n");
        peer.ReadLine();
        peer.Send("221 bye\r\n");
    });
    MemoryView view;
    view.report.mail.port = refusing.Port();
    view.listings.source = {{"/s/a", "1"}};
    view.report.smtpServer = "127.0.0.1";
    view.report.email = "dest@example.org";
    view.report.wantMail = true;
    ::testing::internal::CaptureStdout();
    RunReport(view, true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The server's words are in the trouble line alone: nothing on standard output.
    EXPECT_EQ(out, "");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].caption, "Fichier : fct.cpp Ligne : 272 | dest@example.org ");
    EXPECT_EQ(view.troubles, std::vector<std::string>{"Echec d'envoi du mail a dest@example.org "
                                                      "par 127.0.0.1 : expéditeur refusé : 550 "
                                                      "5.7.1 sender refused"});
}

// Gives a minimal view with one listed folder and placeholder server and address, requests the
// file output, and runs the worker with the given file name.
ReportOutcome WriteOnly(const std::string& fileName, bool showMessages, MemoryView& view) {
    view.listings.source = {{"/s/a", "1"}};
    view.report.smtpServer = "x";
    view.report.email = "y";
    view.report.fileName = fileName;
    view.report.wantFile = true;
    return RunReport(view, showMessages);
}

// ".html" is added unless the name ends exactly in lowercase ".html". So "rapport.htm" becomes
// "rapport.htm.html" and "rapport.HTML" becomes "rapport.HTML.html". A folder named "x.html.d"
// does not count as an ending. The box caption is the path that was written.
TEST(ReportWorkerFile, NameGetsHtmlUnlessItEndsWithIt) {
    TempTree out;
    out.dir("x.html.d");
    struct NameCase {
        std::string typed;
        std::string written;
    };
    // The longest name a folder takes once ".html" is added; its temporary name must fit too.
    const std::string longest(255 - 5, 'n');
    const NameCase names[] = {
        {"rapport", "rapport.html"},
        {"rapport.html", "rapport.html"},
        {"rapport.htm", "rapport.htm.html"},
        {"rapport.HTML", "rapport.HTML.html"},
        {"rapport.html.old", "rapport.html.old.html"},
        {"x.html.d/rapport", "x.html.d/rapport.html"},
        {"r & <x>\n", "r & <x>\n.html"},
        {longest, longest + ".html"},
    };
    for (const NameCase& n : names) {
        SCOPED_TRACE(n.typed.substr(0, 40));
        MemoryView view;
        WriteOnly(out.path(n.typed), true, view);
        EXPECT_TRUE(std::filesystem::exists(out.path(n.written)));
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].caption, out.path(n.written));
    }
}

// Three ways the write can fail: the folder is missing, a folder holds the final name, or a
// 100-byte file size limit cuts the write short. Each runs with and without boxes. The earlier
// report must stay byte for byte, and no other file may remain beside it.
TEST(ReportWorkerFile, AFailedWriteIsToldAndTheEarlierReportStays) {
    TempTree out;
    out.dir("taken.html");
    out.dir("kept");
    { std::ofstream(out.path("kept/rapport.html")) << "earlier report"; }
    struct Where {
        const char* name;
        std::string fileName;
        rlim_t sizeLimit;
    };
    const Where places[] = {
        {"missing folder", out.path("missing/rapport"), RLIM_INFINITY},
        {"name taken by a folder", out.path("taken"), RLIM_INFINITY},
        // The write itself fails half way, as on a full disk.
        {"file size limit", out.path("kept/rapport"), 100},
    };
    ::signal(SIGXFSZ, SIG_IGN);
    for (const Where& w : places) {
        SCOPED_TRACE(w.name);
        for (bool showMessages : {true, false}) {
            rlimit previous{};
            ::getrlimit(RLIMIT_FSIZE, &previous);
            // Only the soft limit is lowered; it is put back right after the run so later writes
            // in the test are not cut short.
            rlimit limited = previous;
            limited.rlim_cur = w.sizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limited);
            MemoryView view;
            const ReportOutcome outcome = WriteOnly(w.fileName, showMessages, view);
            ::setrlimit(RLIMIT_FSIZE, &previous);
            EXPECT_FALSE(outcome.delivered);
            // Without messages the trouble line alone tells it: a box would say it twice.
            ASSERT_EQ(view.messages.size(), showMessages ? 1u : 0u);
            if (showMessages) {
                EXPECT_EQ(view.messages[0].text, "Echec d'écriture du rapport !");
                EXPECT_EQ(view.messages[0].icon, MessageIcon::Error);
            }
            EXPECT_EQ(view.troubles.size(), 1u);
        }
    }
    EXPECT_EQ(ReadAll(out.path("kept/rapport.html")), "earlier report");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(out.path("kept")))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"rapport.html"});  // no temporary file left behind
}

// Both roots hold files and no sub-folder: the unattended report keeps its documented lead,
// a window's report is an HTML file from its first byte.
TEST(ReportWorkerFile, OnlyTheUnattendedReportHasALeadBeforeHtml) {
    // With listed roots and no sub-folders, the HTML opens at byte 0 in a window's report, but
    // after the "Aucun dossier." lead in an unattended one.
    for (const bool showMessages : {true, false}) {
        SCOPED_TRACE(showMessages ? "window" : "unattended");
        TempTree out;
        MemoryView view;
        view.listings.sourceRoot = {"/src/", true, 5000, 1, {}};
        view.listings.mirrorRoot = {"/mir/", true, 5000, 1, {}};
        view.report.fileName = out.path("rapport");
        view.report.wantFile = true;
        EXPECT_TRUE(RunReport(view, showMessages).delivered);
        const std::string text = ReadAll(out.path("rapport.html"));
        EXPECT_EQ(text.find("<html><head>"),
                  showMessages ? 0u : std::string("Aucun dossier.").size())
            << text.substr(0, 40);
    }
}

// An empty name once wrote a hidden ".html" in the current folder.
TEST(ReportWorkerFile, AnEmptyNameIsRefused) {
    // The empty name is refused with or without boxes, and one trouble line is recorded either
    // way.
    for (bool showMessages : {true, false}) {
        MemoryView view;
        const ReportOutcome outcome = WriteOnly("", showMessages, view);
        EXPECT_FALSE(outcome.delivered);
        EXPECT_EQ(view.troubles, std::vector<std::string>{"Un nom de fichier doit etre précisé"});
        EXPECT_EQ(view.messages.size(), showMessages ? 1u : 0u);
    }
    // Checked in the process's current folder, where an empty name would otherwise land.
    EXPECT_FALSE(std::filesystem::exists(".html"));
}

// Two disks that did not mount: both roots open and empty. Delivered, but no verdict to trust.
TEST(ReportWorkerFile, NothingToCompareIsTrouble) {
    TempTree out;
    MemoryView view;
    // Both roots are listed but hold 0 bytes in 0 files, so the report is delivered, yet it is
    // marked incomplete and not concordant, and its verdict starts with "incident".
    view.listings.sourceRoot = {"/src/", true, 0, 0, {}};
    view.listings.mirrorRoot = {"/mir/", true, 0, 0, {}};
    view.report.fileName = out.path("rapport");
    view.report.wantFile = true;
    const ReportOutcome outcome = RunReport(view, false);
    EXPECT_TRUE(outcome.delivered);
    EXPECT_FALSE(outcome.complete);
    EXPECT_FALSE(outcome.concordant);
    EXPECT_EQ(view.troubles,
              std::vector<std::string>{"rien à comparer : la source et le miroir sont vides"});
    EXPECT_TRUE(outcome.verdict.starts_with("incident: rien à comparer")) << outcome.verdict;
}

// A 100000-byte earlier file must be fully replaced: no run of eleven 'x' may remain. The new
// file's mode must follow the umask; for example, umask 022 gives 0666 & ~022 = 0644.
TEST(ReportWorkerFile, ReplacesAnEarlierReportWhole) {
    TempTree out;
    { std::ofstream(out.path("rapport.html")) << std::string(100000, 'x'); }
    MemoryView view;
    EXPECT_TRUE(WriteOnly(out.path("rapport"), true, view).delivered);
    const std::string text = ReadAll(out.path("rapport.html"));
    EXPECT_TRUE(text.starts_with("<html><head>"));
    EXPECT_EQ(text.find('x' + std::string(10, 'x')), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(out.path("rapport.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~CurrentUmaskForTest());
}

}  // namespace
}  // namespace sylke
