// The SMTP dialogue against a scripted server on 127.0.0.1: the order of commands, and
// every way a server can refuse, stall or vanish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ScriptedServer.h"
#include "mail/CSmtpClient.h"

namespace sylke {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;
using test::ScriptedServer;

// Every stage waits at most 1 s. A stalled server therefore fails well within the 3 s the stall
// tests allow.
SmtpTimeouts ShortTimeouts() {
    SmtpTimeouts t;
    t.connect = t.greeting = t.helo = t.mail = t.rcpt = t.data = t.dataBlock = t.dataEnd = t.quit =
        1s;
    return t;
}

// The body's ".hidden" line checks dot stuffing in the session tests.
void FillReport(CSmtpClient& client) {
    client.SetFrom("Sylke <sylke@example.org>");
    client.SetSenderAddress("sylke@example.org");
    client.SetSubject("Rapport auto : 12/12/2026");
    client.AddRecipient("admin@example.org", "");
    client.SetBody("<html>\n.hidden\n</html>\n");
}

// The order matches the kAccept replies in Play, and kNone ends the steps. kEnd is the reply to
// the final dot.
enum Step { kGreeting, kHelo, kMail, kRcpt, kData, kEnd, kNone };

// Plays a server that accepts every step from `from` on, except `refused`, which it
// answers with `refusal` (an empty one: no answer at all); then it waits for QUIT.
void Play(ScriptedPeer& peer, Step from, Step refused = kNone, const std::string& refusal = {}) {
    static const std::array<std::string, 6> kAccept = {"220 scripted.test ESMTP\r\n",
                                                       "250 scripted.test\r\n",
                                                       "250 2.1.0 Ok\r\n",
                                                       "250 2.1.5 Ok\r\n",
                                                       "354 End data with .\r\n",
                                                       "250 2.0.0 Queued\r\n"};
    // For each step the peer reads one command line; the greeting needs none. At kEnd it also
    // reads the data up to the final dot. If the client goes quiet or leaves, the script returns.
    for (int step = from; step < kNone; ++step) {
        if (step != kGreeting && !peer.ReadLine()) {
            return;
        }
        if (step == kEnd && !peer.ReadData()) {
            return;
        }
        // An empty refusal returns at once, giving no answer to that step. A non-empty refusal is
        // sent, and then the peer only waits for QUIT.
        if (step == refused) {
            if (refusal.empty()) {
                return;
            }
            peer.Send(refusal);
            break;
        }
        peer.Send(kAccept[static_cast<std::size_t>(step)]);
    }
    // Any line other than QUIT is ignored. QUIT gets 221 and ends the script.
    while (const auto line = peer.ReadLine()) {
        if (*line == "QUIT") {
            peer.Send("221 Bye\r\n");
            return;
        }
    }
}

// What one run of the report's sequence yields. RunReport fills it in so that the tests can
// compare it with a table row.
struct Session {
    bool connected = false;
    bool sent = false;
    std::string output;
    std::string error;  // LastError, one line for the user
    std::vector<std::string> received;
    std::chrono::steady_clock::duration took{};
};

// The report's sequence of calls, its output captured.
Session RunReport(ScriptedServer& server) {
    // The client lives in its own block, so it is destroyed before stdout is read. Any QUIT it
    // sends from its destructor therefore reaches the server first.
    Session session;
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    {
        CSmtpClient client;
        client.SetTimeouts(ShortTimeouts());
        session.connected = client.Connect("127.0.0.1", server.Port());
        FillReport(client);
        // SendMail is attempted only while still connected. A failed Connect, or a SendMail that
        // drops the link, leaves Disconnect uncalled.
        session.sent = client.IsConnected() && client.SendMail();
        session.error = client.LastError();
        if (client.IsConnected()) {
            EXPECT_TRUE(client.Disconnect());
        }
        EXPECT_FALSE(client.IsConnected());
    }
    session.output = testing::internal::GetCapturedStdout();
    session.took = std::chrono::steady_clock::now() - start;
    // The server is joined before Received is read, so the list holds every line the client sent.
    server.Join();
    session.received = server.Received();
    return session;
}

// The greeting arrives in three pieces with pauses. `spokeEarly` records whether the client had
// already sent something before the last "220 " line. The HELO reply is multi-line and split
// across sends too.
TEST(SmtpSession, WaitsForTheWholeGreetingThenSpeaksInOrder) {
    bool spokeEarly = false;
    ScriptedServer server([&spokeEarly](ScriptedPeer& peer) {
        peer.Send("220-scripted.test is slow\r\n");
        std::this_thread::sleep_for(150ms);
        peer.Send("220-still greeting\r\n");
        std::this_thread::sleep_for(150ms);
        spokeEarly = peer.Pending();
        peer.Send("220 ready\r\n");
        if (!peer.ReadLine()) {
            return;
        }
        // A multi-line HELO reply, split across sends.
        peer.Send("250-scripted.test\r\n");
        std::this_thread::sleep_for(50ms);
        peer.Send("250 HELP\r\n");
        Play(peer, kMail);
    });
    const Session session = RunReport(server);
    EXPECT_FALSE(spokeEarly);
    EXPECT_TRUE(session.connected);
    EXPECT_TRUE(session.sent);
    EXPECT_EQ(session.output, "");
    const std::vector<std::string>& r = session.received;
    ASSERT_GE(r.size(), 5u);
    // The client names itself with the bracketed address literal of its own side.
    EXPECT_EQ(r[0], "HELO [127.0.0.1]");
    EXPECT_EQ(r[1], "MAIL FROM: <sylke@example.org>");
    EXPECT_EQ(r[2], "RCPT TO: <admin@example.org>");
    EXPECT_EQ(r[3], "DATA");
    // The body's ".hidden" line arrives stuffed, and the data ends with a lone ".".
    EXPECT_NE(std::find(r.begin(), r.end(), "..hidden"), r.end());
    // A lone "." ends the data, and the only line after it is QUIT.
    EXPECT_EQ(r[r.size() - 2], ".");
    EXPECT_EQ(r.back(), "QUIT");
}

// A refusal at the greeting or at HELO makes Connect itself fail, while later refusals fail
// SendMail. Every case must still end with QUIT. When the greeting is refused, QUIT is the only
// line received.
TEST(SmtpSession, ARefusalAtAnyStepFailsAndQuits) {
    struct Case {
        const char* name;
        Step step;
        std::string refusal;
        bool connected;
        const char* lastCommand;  // the command refused
        const char* error;
    };
    // A multi-line refusal is joined into one error line with " / ". A greeting with a 2xx code
    // other than 220 still counts as refused.
    const std::array<Case, 7> cases = {{
        {"greeting", kGreeting, "554 5.3.2 No service here\r\n", false, nullptr,
         "service refusé par le serveur : 554 5.3.2 No service here"},
        {"HELO", kHelo, "501 5.5.2 Syntax error\r\n", false, "HELO [127.0.0.1]",
         "HELO refusé : 501 5.5.2 Syntax error"},
        {"MAIL", kMail, "550 5.7.1 Sender rejected\r\n", true, "MAIL FROM: <sylke@example.org>",
         "expéditeur refusé : 550 5.7.1 Sender rejected"},
        {"RCPT", kRcpt, "550-5.1.1 <admin@example.org>: Recipient\r\n550 5.1.1 unknown\r\n", true,
         "RCPT TO: <admin@example.org>",
         "destinataire refusé : 550-5.1.1 <admin@example.org>: Recipient / 550 5.1.1 unknown"},
        {"DATA", kData, "554 5.5.1 No valid recipients\r\n", true, "DATA",
         "DATA refusé : 554 5.5.1 No valid recipients"},
        {"end of data", kEnd, "552 5.3.4 Message too big\r\n", true, ".",
         "message refusé : 552 5.3.4 Message too big"},
        {"a greeting that passes for another code", kGreeting, "250 hello\r\n", false, nullptr,
         "service refusé par le serveur : 250 hello"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(
            [&test](ScriptedPeer& peer) { Play(peer, kGreeting, test.step, test.refusal); });
        const Session session = RunReport(server);
        EXPECT_EQ(session.connected, test.connected);
        EXPECT_FALSE(session.sent);
        // Said once, by the caller: the client itself writes nothing.
        EXPECT_EQ(session.output, "");
        EXPECT_EQ(session.error, test.error);
        const std::vector<std::string>& r = session.received;
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back(), "QUIT");
        if (test.lastCommand == nullptr) {
            EXPECT_EQ(r.size(), 1u);
        } else {
            ASSERT_GE(r.size(), 2u);
            EXPECT_EQ(r[r.size() - 2], test.lastCommand);
        }
    }
}

// Each case ends in a closed connection or a silent server. The error names the stage, and the run
// must finish in under 3 s with the 1 s timeouts.
TEST(SmtpSession, AServerThatVanishesOrStallsFailsInTime) {
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        bool connected;
        const char* error;
    };
    // Play with kRcpt and no refusal returns as soon as it has read RCPT TO, so the server goes
    // away without an answer.
    const std::array<Case, 4> cases = {{
        {"closes when the recipient is named",
         [](ScriptedPeer& peer) { Play(peer, kGreeting, kRcpt); }, true,
         "connexion fermée par le serveur (RCPT TO)"},
        {"never greets", [](ScriptedPeer& peer) { peer.Silence(); }, false,
         "délai dépassé : pas de réponse du serveur (accueil)"},
        {"stops after a partial line",
         [](ScriptedPeer& peer) {
             // A line with no CR LF is not a reply: the client must wait and then time out, not
             // act on "220 scripted".
             peer.Send("220 scripted");
             peer.Silence();
         },
         false, "délai dépassé : pas de réponse du serveur (accueil)"},
        {"never answers the final dot",
         [](ScriptedPeer& peer) {
             Play(peer, kGreeting, kEnd);
             peer.Silence();
         },
         true, "délai dépassé : pas de réponse du serveur (fin du message)"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script);
        const Session session = RunReport(server);
        EXPECT_EQ(session.connected, test.connected);
        EXPECT_FALSE(session.sent);
        EXPECT_EQ(session.output, "");
        EXPECT_EQ(session.error, test.error);
        EXPECT_LT(session.took, 3s);
    }
}

// After the 354 reply, the peer takes the text very slowly until the client leaves. The whole DATA
// text gets one deadline, a base wait plus the size divided by dataFloorRate, so the slow peer is
// cut off after about 1.2 s instead of hours.
TEST(SmtpSession, TheMessageTextHasOneDeadlineThatGrowsWithItsSize) {
    // Takes the text a byte at a time: each byte used to earn a fresh wait, for hours.
    ScriptedServer server([](ScriptedPeer& peer) {
        peer.Send("220 scripted.test ESMTP\r\n");
        for (const char* reply : {"250 scripted.test\r\n", "250 2.1.0 Ok\r\n", "250 2.1.5 Ok\r\n",
                                  "354 End data with .\r\n"}) {
            if (!peer.ReadLine()) return;
            peer.Send(reply);
        }
        // Until the client leaves: a sanitizer's build may take seconds to encode the text.
        peer.Trickle(120s);
    });
    CSmtpClient client;
    SmtpTimeouts timeouts = ShortTimeouts();
    // More than the kernel buffers on both ends, and a floor rate that loopback beats
    // by far: only the trickle can miss the deadline.
    const std::size_t size = 12u << 20;
    // 67108864 bytes per second: 12 MiB takes about 0.19 s at that rate, and 1 s plus 0.19 s is
    // shown as 2 s in the error.
    timeouts.dataFloorRate = 64u << 20;
    client.SetTimeouts(timeouts);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    FillReport(client);
    std::string body(size, 'x');
    // Puts a newline every 71st byte, from position 70 on, so each line is 70 'x' characters,
    // under the 76-character limit.
    for (std::size_t line = 70; line < size; line += 71) body[line] = '\n';
    client.SetBody(body);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.SendMail());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A timed-out transfer leaves the client disconnected. SendMail closes the link itself, which
    // is why Disconnect is not called here.
    EXPECT_FALSE(client.IsConnected());
    // 1 s, and the text's 12.x MiB at 64 MiB/s.
    EXPECT_TRUE(client.LastError().starts_with(
        "délai dépassé : le serveur ne prend pas l'envoi (DATA) : 1"))
        << client.LastError();
    EXPECT_TRUE(client.LastError().ends_with(" octets en 2 s au plus")) << client.LastError();
    EXPECT_GT(took, 1s);
    // Room for encoding 12 MiB under a sanitizer; far below the trickle's two minutes.
    EXPECT_LT(took, 60s);
}

// tlsPortSilence is the wait after which a silent port is probed for TLS, and tlsProbe limits that
// probe. greeting is raised to 10 s, so a late greeting is still accepted.
TEST(SmtpSession, ASlowGreetingIsWaitedForWhenThePortSpeaksNoTls) {
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        bool connected;
        const char* error;
    };
    const std::array<Case, 3> cases = {{
        // Greets late (a pause against spam): the second connection's ClientHello gets no
        // answer, and the first one's greeting is still taken.
        {"greets after the silence",
         [](ScriptedPeer& peer) {
             std::this_thread::sleep_for(1500ms);
             Play(peer, kGreeting);
         },
         true, ""},
        // Not silent, so no second connection: the rest of the greeting is waited for.
        {"pauses inside the greeting",
         [](ScriptedPeer& peer) {
             peer.Send("220-scripted.test ESMTP\r\n220 ");
             std::this_thread::sleep_for(1s);
             peer.Send("ready\r\n");
             Play(peer, kHelo);
         },
         true, ""},
        {"closes without a word", [](ScriptedPeer&) {}, false,
         "connexion fermée par le serveur (accueil)"},
    }};
    // An empty expected error means LastError must stay empty after a successful Connect.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script);
        CSmtpClient client;
        SmtpTimeouts timeouts = ShortTimeouts();
        timeouts.greeting = 10s;
        timeouts.tlsPortSilence = 300ms;
        timeouts.tlsProbe = 300ms;
        client.SetTimeouts(timeouts);
        testing::internal::CaptureStdout();
        EXPECT_EQ(client.Connect("127.0.0.1", server.Port()), test.connected);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(client.LastError(), test.error);
        if (client.IsConnected()) {
            EXPECT_TRUE(client.Disconnect());
        }
        server.Join();
    }
}

TEST(SmtpSession, AMalformedReplyFails) {
    // Malformed greetings: no code, a two-digit code, a code that changes between lines, a
    // 600-character line, and one more continuation line than kMaxReplyLines allows.
    const std::array<std::string, 5> greetings = {
        "hello\r\n",
        "22 short\r\n",
        "220-first\r\n230 code changed\r\n",
        "220 " + std::string(600, 'x') + "\r\n",
        [] {
            std::string many;
            // `<=` gives kMaxReplyLines + 1 lines, one past the limit.
            for (std::size_t i = 0; i <= kMaxReplyLines; ++i) {
                many += "220-again\r\n";
            }
            return many;
        }(),
    };
    for (const std::string& greeting : greetings) {
        SCOPED_TRACE(greeting.substr(0, 40));
        ScriptedServer server([&greeting](ScriptedPeer& peer) {
            peer.Send(greeting);
            peer.Silence();
        });
        const Session session = RunReport(server);
        EXPECT_FALSE(session.connected);
        EXPECT_EQ(session.output, "");
        EXPECT_TRUE(session.error.starts_with("réponse invalide du serveur (accueil) : "))
            << session.error;
        EXPECT_LT(session.took, 3s);
    }
}

// Binding to port 0 makes the kernel pick a free port, and getsockname reads it back. Holding it
// without listen makes a connect there get refused.
TEST(SmtpSession, NothingListening) {
    // Bound but not listening: the port stays ours and refuses connections.
    UniqueSocket holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    const std::string port = std::to_string(ntohs(address.sin_port));
    // An unresolvable name and a name with CR LF fail with their own messages. The name check
    // happens before any lookup, because the CR LF name gets a message that includes no resolver
    // detail.
    const std::array<std::pair<std::string, std::string>, 3> servers = {{
        {"127.0.0.1", "connexion refusée par 127.0.0.1 port " + port},
        {"no-such-host.invalid", "serveur smtp introuvable : no-such-host.invalid ("},
        {"127.0.0.1\r\nQUIT", "nom de serveur smtp invalide"},
    }};
    for (const auto& [name, error] : servers) {
        SCOPED_TRACE(name);
        CSmtpClient client;
        client.SetTimeouts(ShortTimeouts());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(client.Connect(name, ntohs(address.sin_port)));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(client.IsConnected());
        EXPECT_TRUE(client.LastError().starts_with(error)) << client.LastError();
    }
}

// With the process out of descriptors, Connect throws std::system_error instead of returning
// false. Afterwards Error() still records a socket error.
TEST(SmtpSession, NoSocketAtAllIsAnError) {
    ScriptedServer server([](ScriptedPeer& peer) { peer.Silence(); });
    CSmtpClient client;
    testing::internal::CaptureStdout();
    {
        // UBSan checks a new dynamic type with the help of a pipe, which it cannot open
        // once the descriptors are gone: let it meet std::system_error beforehand.
        const std::system_error known(EMFILE, std::generic_category(), "socket");
        EXPECT_NE(known.what(), nullptr);
        // Use up every descriptor the process may have, then try.
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit low = saved;
        // The limit is lowered to at most 256, so the loop below, which fills descriptors with
        // /dev/null until open fails, stays short.
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<UniqueSocket> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            filler.emplace_back(fd);
        }
        EXPECT_THROW(client.Connect("127.0.0.1", server.Port()), std::system_error);
        // The descriptors are freed and the old limit is restored before the expectations below,
        // so gtest can write again.
        filler.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(client.Error().kind, SmtpErrorKind::kSocket);
    EXPECT_FALSE(client.IsConnected());
}

// Every case fails SendMail before MAIL FROM: the server sees only HELO and the QUIT sent when the
// client is destroyed while still connected. A rejected mail leaves the connection open.
TEST(SmtpSession, RefusesToSendAnIncompleteOrUnsafeMail) {
    struct Case {
        const char* name;
        std::function<void(CSmtpClient&)> fill;
        const char* error;
    };
    // One unsafe Bcc address fails the whole mail, even beside a valid To. The error for a bad
    // sender shows the control characters escaped as \r\n.
    const std::array<Case, 6> cases = {{
        {"a recipient made by hand that would add a command",
         [](CSmtpClient& c) {
             c.SetSenderAddress("sylke@example.org");
             c.AddRecipient("admin@example.org", "");
             c.BccList().emplace_back(
                 MailAddress{"", "a", "example.org>\r\nRCPT TO: <victim@example.org"});
         },
         "pas de destinataire valide"},
        {"no sender", [](CSmtpClient& c) { c.AddRecipient("admin@example.org", ""); },
         "pas d'adresse d'expéditeur"},
        {"no recipient", [](CSmtpClient& c) { c.SetSenderAddress("sylke@example.org"); },
         "pas de destinataire valide"},
        {"a From text without an address",
         [](CSmtpClient& c) {
             c.SetSenderAddress("sylke@example.org");
             c.AddRecipient("admin@example.org", "");
             c.SetFrom("Sylke");
         },
         "en-tête du message impossible à écrire : from « Sylke » : pas de « @ »"},
        {"a sender that would add a command",
         [](CSmtpClient& c) {
             c.SetSenderAddress("sylke@example.org>\r\nRCPT TO: <victim@example.org");
             c.AddRecipient("admin@example.org", "");
         },
         "pas d'adresse d'expéditeur : « sylke@example.org>\\r\\nRCPT TO: <victim@example.org » : "
         "caractère de contrôle"},
        {"a subject that would add a header line",
         [](CSmtpClient& c) {
             c.SetSenderAddress("sylke@example.org");
             c.AddRecipient("admin@example.org", "");
             c.SetSubject("Rapport\nBcc: victim@example.org");
         },
         "en-tête du message impossible à écrire : saut de ligne dans un texte d'en-tête"},
    }};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server([](ScriptedPeer& peer) { Play(peer, kGreeting); });
        {
            CSmtpClient client;
            client.SetTimeouts(ShortTimeouts());
            ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
            test.fill(client);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(client.SendMail());
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(client.LastError(), test.error);
            EXPECT_TRUE(client.IsConnected());
        }
        server.Join();
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"HELO [127.0.0.1]", "QUIT"}));
    }
}

// A second Connect first ends the open session with QUIT. Disconnect returns true only when there
// was a connection to close, so a second call returns false.
TEST(SmtpSession, DisconnectAndReconnect) {
    ScriptedServer first([](ScriptedPeer& peer) { Play(peer, kGreeting); });
    ScriptedServer second([](ScriptedPeer& peer) { Play(peer, kGreeting); });
    CSmtpClient client;
    client.SetTimeouts(ShortTimeouts());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(client.Connect("127.0.0.1", first.Port()));
    // A second Connect leaves the first server properly.
    ASSERT_TRUE(client.Connect("127.0.0.1", second.Port()));
    first.Join();
    EXPECT_EQ(first.Received(), (std::vector<std::string>{"HELO [127.0.0.1]", "QUIT"}));
    EXPECT_TRUE(client.Disconnect());
    EXPECT_FALSE(client.Disconnect());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    second.Join();
    EXPECT_EQ(second.Received(), (std::vector<std::string>{"HELO [127.0.0.1]", "QUIT"}));
}

}  // namespace
}  // namespace sylke
