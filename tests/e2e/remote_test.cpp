// A folder on another machine, reached through the system's OpenSSH client and the built
// program in its walk-only mode at the other end: a real sshd on the loopback of the test's own
// network namespace (ssh_lab.h), the same trees checked locally and over the link, every way
// the link fails, a stream cut short, and a key pinned to the walk-only mode. Root only.
#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pair_fixture.h"
#include "ssh_lab.h"
#include "sylke_run.h"

namespace {

using namespace sylke::test;

SshLab& Lab() { return SshLab::Get(); }

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    const std::size_t at = trimmed.rfind('\n');
    return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

// How the far side is reached: the ssh= and sylke_distant= settings.
struct Link {
    std::string ssh = Lab().SshCommand();
    std::string distant = SYLKE_BINARY;
};

class RemoteCheck : public PairFolderTest {
  protected:
    void SetUp() override {
        if (!Lab().CanBeMade()) GTEST_SKIP() << Lab().Why();
        ASSERT_TRUE(Lab().Up()) << Lab().Why();
    }

    void Ini(const std::string& source, const std::string& mirror, const Link& link = {},
             const std::string& more = "") const {
        WriteAll(Dir() / "sylke.ini", "source=" + source + "\nmirroir=" + mirror +
                                          "\ntype_sortie=1\nnomfichier=rapport\nssh=" + link.ssh +
                                          "\nsylke_distant=" + link.distant + "\n" + more);
    }

    // A run that hangs (a prompt, a stream that never ends) fails instead of stopping the suite.
    RunResult Run() const { return RunSylke(Dir(), RunOptions{}.TimeLimit(30)); }

    // The report after its table ("where the differences are"), the remote root's prefix
    // taken out so that it reads as the local run's.
    std::string Added() const {
        std::string report = Report();
        report.erase(0, std::min(report.find("</table>"), report.size()));
        const std::string prefix =
            std::string("ssh://") + SshLab::kHost + ":" + std::to_string(SshLab::kPort);
        for (std::size_t at = report.find(prefix); at != std::string::npos;
             at = report.find(prefix, at))
            report.erase(at, prefix.size());
        return report;
    }

    // A file of the same size with other bytes; its time moved too unless `keepTime`.
    static void Edit(const std::string& path, bool keepTime) {
        const auto time = fs::last_write_time(path);
        std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "autre";
        fs::last_write_time(path, keepTime ? time : time + std::chrono::hours(1));
    }
};

// A shell line that writes the far side's first message: the stream's mark, then a Hello of
// `version` from a program of `program` (a type byte, the payload's length, the version and
// the text, each length and number one LEB128 byte).
std::string HelloLine(unsigned version, const std::string& program) {
    const std::string bytes = std::string("SYLKE\0\x7f", 7) + '\x01' +
                              static_cast<char>(2 + program.size()) + static_cast<char>(version) +
                              static_cast<char>(program.size()) + program;
    std::string line = "printf '";
    for (const char c : bytes) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
        line += octal;
    }
    return line + "'";
}

// `unsaid`: advice that would be wrong for this failure.
void ExpectTroubleOnly(const RunResult& run, const std::vector<std::string>& said,
                       const std::string& unsaid = "") {
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    const std::vector<std::string> troubles = LinesStartingWith(run.err, "sylke: ");
    // ssh's own words are read and said as Sylke's lines, never passed on raw: the count in
    // the verdict is the number of trouble lines.
    EXPECT_EQ(run.out, "sylke: incident: " + std::to_string(troubles.size()) + " problème(s)\n")
        << run.err;
    EXPECT_EQ(LinesStartingWith(run.err, "sylke").size(), LinesStartingWith(run.err, "").size())
        << run.err;
    const bool named = std::any_of(troubles.begin(), troubles.end(), [&](const std::string& l) {
        return std::all_of(said.begin(), said.end(), [&](const std::string& piece) {
            return l.find(piece) != std::string::npos;
        });
    });
    EXPECT_TRUE(named) << "no trouble line holds all of the expected pieces in\n" << run.err;
    if (!unsaid.empty()) {
        EXPECT_EQ(run.err.find(unsaid), std::string::npos) << run.err;
    }
}

// Where the walk happens changes nothing of what is found: the same verdict line, the same
// "where" section, whichever side is on the other machine.
TEST_F(RemoteCheck, IdenticalTreesConcordAsLocally) {
    SameTrees();
    Ini(Src(), Mir());
    const RunResult local = Run();
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    // The far path travels in the request, never through the far shell: one that a shell
    // would run a command from (in the far user's home folder) is a folder name like any other.
    const fs::path marker = fs::path(::getpwuid(0)->pw_dir) / "sylke-remote-marque";
    fs::remove(marker);
    const std::string shellish = (Dir() / "m $(touch sylke-remote-marque);'x\" y").string();
    fs::copy(Mir(), shellish, fs::copy_options::recursive);
    const struct {
        const char* name;
        std::string source, mirror;
    } cases[] = {
        {"mirror over ssh", Src(), SshLab::Url(Mir())},
        {"mirror over ssh with a user", Src(), SshLab::Url(Mir(), "root")},
        {"source over ssh", SshLab::Url(Src()), Mir()},
        {"a far path full of shell syntax", Src(), SshLab::Url(shellish)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ini(c.source, c.mirror);
        const RunResult remote = Run();
        EXPECT_EQ(remote.status, 0) << remote.out << remote.err;
        EXPECT_EQ(remote.err, "");
        EXPECT_EQ(LastLine(remote.out), LastLine(local.out));
    }
    EXPECT_FALSE(fs::exists(marker));
}

// A folder reached over ssh that is the other side itself (the host is this machine, or
// shares its disk) would concord with itself every night, as a local mirror that names the
// source does: the same trouble.
TEST_F(RemoteCheck, TheFolderOverSshIsNeverTheOtherSideItself) {
    SameTrees();
    const struct {
        const char* name;
        std::string source, mirror;
    } cases[] = {
        {"the mirror over ssh is the source", Src(), SshLab::Url(Src())},
        {"the source over ssh is the mirror", SshLab::Url(Mir()), Mir()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ini(c.source, c.mirror);
        ExpectTroubleOnly(Run(), {"le miroir est le dossier source lui-même"});
    }
}

TEST_F(RemoteCheck, DifferencesAreNamedAsLocally) {
    const struct {
        const char* name;
        std::function<void(RemoteCheck&)> arrange;
        std::string named;      // in the verdict line
        std::string more = "";  // settings added
    } cases[] = {
        {"a renamed file",
         [](RemoteCheck& t) {
             fs::rename(t.Mir() + "/photos/2026/a.jpg", t.Mir() + "/photos/2026/A.jpg");
         },
         "a.jpg"},
        {"a missing first-level folder", [](RemoteCheck& t) { fs::remove_all(t.Mir() + "/docs"); },
         "docs"},
        {"a missing empty folder deep down",
         [](RemoteCheck& t) { fs::create_directories(t.Src() + "/photos/2026/vide"); }, "vide"},
        {"a same-size edit, its time moved",
         [](RemoteCheck& t) { Edit(t.Mir() + "/docs/b.txt", false); }, "b.txt"},
        {"a same-size edit that kept its time, found by the content check",
         [](RemoteCheck& t) { Edit(t.Mir() + "/photos/2026/a.jpg", true); }, "a.jpg",
         "verification_contenu=1\n"},
        {"a file of the root's own missing",
         [](RemoteCheck& t) { MakeFile(t.Src() + "/notes.txt", 90); }, "notes.txt"},
        {"a link pointing elsewhere",
         [](RemoteCheck& t) {
             fs::create_symlink("b.txt", t.Src() + "/docs/lien");
             fs::create_symlink("c.txt", t.Mir() + "/docs/lien");
         },
         "lien"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Src());
        fs::remove_all(Mir());
        SameTrees();
        c.arrange(*this);
        Ini(Src(), Mir(), {}, c.more);
        const RunResult local = Run();
        ASSERT_EQ(local.status, 1) << local.out << local.err;
        EXPECT_NE(LastLine(local.out).find(c.named), std::string::npos) << local.out;
        const std::string localWhere = Added();
        for (const auto& [source, mirror] :
             {std::pair{Src(), SshLab::Url(Mir())}, std::pair{SshLab::Url(Src()), Mir()}}) {
            SCOPED_TRACE(source + " against " + mirror);
            Ini(source, mirror, {}, c.more);
            const RunResult remote = Run();
            EXPECT_EQ(remote.status, 1) << remote.out << remote.err;
            EXPECT_EQ(LastLine(remote.out), LastLine(local.out));
            EXPECT_EQ(Added(), localWhere);
        }
    }
}

// Every way the link fails is trouble that names the host and says what to do; none is a
// verdict on the trees.
TEST_F(RemoteCheck, EachFailureOfTheLinkIsTroubleNamingTheHost) {
    SameTrees();
    const std::string host = SshLab::kHost;
    const struct {
        const char* name;
        Link link;
        std::string mirror;
        std::vector<std::string> said;
        RunOptions as = RunOptions{}.TimeLimit(30);
        std::string unsaid = "";
    } cases[] = {
        {"no ssh program",
         {"/nonexistent/ssh -F /dev/null", SYLKE_BINARY},
         SshLab::Url(Mir()),
         {host, "/nonexistent/ssh"}},
        {"nothing listens at the port", {}, SshLab::Url(Mir(), "", SshLab::kPort + 1), {host}},
        {"unknown host key",
         {Lab().SshCommand(Lab().ClientKey(), Lab().NoKnownHosts()), SYLKE_BINARY},
         SshLab::Url(Mir()),
         {host}},
        {"changed host key",
         {Lab().SshCommand(Lab().ClientKey(), Lab().ChangedKnownHosts()), SYLKE_BINARY},
         SshLab::Url(Mir()),
         {host}},
        {"key refused",
         {Lab().SshCommand(Lab().RefusedKey(), Lab().KnownHosts()), SYLKE_BINARY},
         SshLab::Url(Mir()),
         {host}},
        {"no sylke at the other end",
         {Lab().SshCommand(), "/nonexistent/sylke"},
         SshLab::Url(Mir()),
         {host}},
        {"a far folder that does not exist",
         {},
         SshLab::Url("/nonexistent/miroir"),
         {host, "/nonexistent/miroir"}},
        {"an older sylke at the other end",
         {Lab().SshCommand(), Lab().Script("older", HelloLine(0, "1.0") + "\nexec cat >/dev/null")},
         SshLab::Url(Mir()),
         {"installez sylke >= ", "sur " + host}},
        {"a newer sylke at the other end",
         {Lab().SshCommand(), Lab().Script("newer", HelloLine(2, "9.0") + "\nexec cat >/dev/null")},
         SshLab::Url(Mir()),
         {host},
         RunOptions{}.TimeLimit(30),
         // The far side is the newer one: installing there cannot help, updating here does.
         "sur " + host},
        // A service's narrowed root without the user database: ssh cannot tell who it is.
        {"a user that ssh cannot look up",
         {},
         SshLab::Url(Mir()),
         {host},
         RunOptions{}.TimeLimit(30).As(61234)},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Dir() / "rapport.html");
        Ini(Src(), c.mirror, c.link);
        const RunResult run = RunSylke(Dir(), c.as);
        ExpectTroubleOnly(run, c.said, c.unsaid);
        texts.push_back(run.err);
    }
    // One text for all would tell nobody whether to fix a key, a known_hosts or an install.
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_NE(texts[i], texts[j]) << cases[i].name << " and " << cases[j].name;
}

// A far side that answers the walk with first-level folders, each well formed and in order,
// and never stops: only the client's bounds end it.
const char* const kEndlessFolders = R"(import sys
def uint(n):
    out = b''
    while n > 0x7f:
        out += bytes([n & 0x7f | 0x80])
        n >>= 7
    return out + bytes([n])
def frame(kind, payload):
    return bytes([kind]) + uint(len(payload)) + payload
def text(s):
    return uint(len(s)) + s
out = sys.stdout.buffer
out.write(b'SYLKE\0\x7f' + frame(1, uint(1) + text(b'2.2')))
out.write(frame(3, uint(0) + uint(0) + bytes(16)))  # the root's own files: none
i = 0
while True:
    out.write(b''.join(frame(4, text(b'dossier-%012d' % (i + k))) for k in range(1000)))
    i += 1000
)";

// Whatever the other end says, only a whole, well-formed answer is a verdict: a program that
// answers nothing, a login banner, an answer cut short.
TEST_F(RemoteCheck, AnAnswerThatIsNotWholeIsNeverAVerdict) {
    SameTrees();
    const struct {
        const char* name;
        std::string body;
        std::string interpreter = "/bin/sh";
        unsigned seconds = 30;
        // ssh did its part: the fault is what came through it (a shell start-up file that
        // prints, a broken program), and blaming ssh sends the reader the wrong way.
        std::string unsaid = "";
    } cases[] = {
        {"ends at once, status 0", "exit 0"},
        {"a greeting of its own", "echo 'Bienvenue sur le NAS'\nexec cat >/dev/null", "/bin/sh", 30,
         "ssh a échoué"},
        {"dies at once", "kill -9 $$"},
        {"a hello, then the end", HelloLine(1, "2.2") + "\nexit 0"},
        {"a hello, then bytes of no message", HelloLine(1, "2.2") + "\nprintf '\\377\\377\\377'",
         "/bin/sh", 30, "ssh a échoué"},
        // Ten million folders cross before the bound: some seconds, more on a loaded machine.
        {"well-formed first-level folders without end", kEndlessFolders, "/usr/bin/python3", 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ini(Src(), SshLab::Url(Mir()),
            {Lab().SshCommand(), Lab().Script("standin", c.body, c.interpreter)});
        // An answer without end stops at a bound, not when memory runs out.
        ExpectTroubleOnly(
            RunSylke(Dir(), RunOptions{}.TimeLimit(c.seconds).MemoryLimit(4ull << 30)),
            {SshLab::kHost}, c.unsaid);
    }
}

// The real answer, passed on until a given byte and then cut: the far program killed, the
// session ended as cleanly as a whole one (status 0) or by a signal.
std::string Cutter(const std::string& copy, long long cutAt, bool killed) {
    std::string script = R"(import os, signal, subprocess, sys
p = subprocess.Popen(['@PROGRAM@', '--distant'], stdout=subprocess.PIPE)
left = @CUT@  # -1: the whole answer
with open('@COPY@', 'wb') as kept:
    while left != 0:
        chunk = os.read(p.stdout.fileno(), 65536 if left < 0 else min(65536, left))
        if not chunk: break
        os.write(1, chunk)
        kept.write(chunk)
        if left > 0: left -= len(chunk)
if left != 0: sys.exit(p.wait())
p.kill()
p.wait()
if @KILLED@: os.kill(os.getpid(), signal.SIGKILL)
)";
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"@PROGRAM@", SYLKE_BINARY},
          {"@CUT@", std::to_string(cutAt)},
          {"@COPY@", copy},
          {"@KILLED@", killed ? "True" : "False"}})
        script.replace(script.find(name), name.size(), value);
    return script;
}

TEST_F(RemoteCheck, AStreamCutShortIsTroubleWhereverItIsCut) {
    const struct {
        const char* name;
        std::function<void(RemoteCheck&)> arrange;
        int whole;  // the status of the uncut run
    } trees[] = {
        {"trees that concord", [](RemoteCheck&) {}, 0},
        {"trees that differ (their entries asked for)",
         [](RemoteCheck& t) { fs::remove(t.Mir() + "/photos/2026/a.jpg"); }, 1},
    };
    const std::string copy = (Lab().Dir() / "stream").string();
    for (const auto& tree : trees) {
        SCOPED_TRACE(tree.name);
        fs::remove_all(Src());
        fs::remove_all(Mir());
        SameTrees();
        tree.arrange(*this);
        const auto distant = [&](long long cutAt, bool killed) {
            return Link{Lab().SshCommand(),
                        Lab().Script("cutter", Cutter(copy, cutAt, killed), "/usr/bin/python3")};
        };
        Ini(Src(), SshLab::Url(Mir()), distant(-1, false));
        const RunResult whole = Run();
        ASSERT_EQ(whole.status, tree.whole) << whole.out << whole.err;
        const auto size = static_cast<long long>(fs::file_size(copy));
        ASSERT_GT(size, 2);
        for (const auto& [cutAt, killed] :
             {std::pair{1LL, false}, std::pair{size / 2, false}, std::pair{size - 1, false},
              std::pair{size / 2, true}}) {
            SCOPED_TRACE("cut after " + std::to_string(cutAt) + " of " + std::to_string(size) +
                         (killed ? " bytes, killed" : " bytes"));
            Ini(Src(), SshLab::Url(Mir()), distant(cutAt, killed));
            ExpectTroubleOnly(Run(), {SshLab::kHost});
        }
    }
}

// The words given to ssh are the user's, then Sylke's own fixed ones: no path, no key and no
// option of the run on a command line that `ps` shows on both machines.
TEST_F(RemoteCheck, SshIsGivenOnlyTheFixedWords) {
    SameTrees();
    const std::string args = (Lab().Dir() / "ssh_args").string();
    const std::string farArgs = (Lab().Dir() / "far_args").string();
    const std::string recorder =
        Lab().Script("ssh_recorder", "printf '%s\\n' \"$@\" > " + args + "\nexec ssh \"$@\"");
    const std::string far = Lab().Script(
        "far_recorder", "printf '%s\\n' \"$@\" > " + farArgs + "\nexec " SYLKE_BINARY " \"$@\"");
    const std::string userWords = Lab().SshCommand().substr(3);  // after "ssh"
    std::string expectedUserWords;
    for (std::size_t at = 1; at <= userWords.size();) {
        const std::size_t end = std::min(userWords.find(' ', at), userWords.size());
        expectedUserWords += userWords.substr(at, end - at) + "\n";
        at = end + 1;
    }
    const struct {
        const char* name;
        std::string user;
        std::string fixed;
    } cases[] = {
        {"with a user", "root",
         "-o\nBatchMode=yes\n-p\n2222\n-l\nroot\n--\n127.0.0.1\n" + far + " --distant\n"},
        {"without one", "", "-o\nBatchMode=yes\n-p\n2222\n--\n127.0.0.1\n" + far + " --distant\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ini(Src(), SshLab::Url(Mir(), c.user), {recorder + userWords, far});
        const RunResult run = Run();
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        std::string given = ReadAll(args);
        // The far command may come as one word or as two; ssh joins them with a blank anyway.
        const std::size_t last = given.rfind("\n--distant\n");
        if (last != std::string::npos && last + 11 == given.size()) given.replace(last, 1, " ");
        EXPECT_EQ(given, expectedUserWords + c.fixed);
        EXPECT_EQ(ReadAll(farArgs), "--distant\n");
    }
}

// The service's set-up as the README gives it: a user with no home of its own (nobody's is
// /nonexistent), its key and known host in its state folder, named by ssh= alone.
TEST_F(RemoteCheck, TheServicesKeyInItsStateFolderIsEnough) {
    SameTrees();
    Ini(Src(), Mir());
    const RunResult local = Run();
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    const uid_t nobody = 65534;
    const fs::path state = Dir() / "state";
    fs::create_directory(state);
    fs::copy_file(Lab().ClientKey(), state / "id_ed25519");
    fs::copy_file(Lab().KnownHosts(), state / "known_hosts");
    for (const fs::path& p : {state, state / "id_ed25519", state / "known_hosts"})
        ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    fs::permissions(state, fs::perms::owner_all);
    Ini(Src(), SshLab::Url(Mir(), "root"),
        {"ssh -i " + (state / "id_ed25519").string() +
             " -o UserKnownHostsFile=" + (state / "known_hosts").string(),
         SYLKE_BINARY});
    const RunResult remote = RunSylke(Dir(), RunOptions{}.TimeLimit(30).As(nobody));
    EXPECT_EQ(remote.status, 0) << remote.out << remote.err;
    EXPECT_EQ(LastLine(remote.out), LastLine(local.out));
}

// The walk-only mode is started by a command line that a remote shell has read: it takes
// nothing from it, and a line that is not exactly its own starts no stream.
TEST(WalkOnlyMode, TakesNoPathOrOptionFromItsCommandLine) {
    TempFolder dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--distant", "/etc"},
                                                 {"--distant", "--", "/etc"},
                                                 {"/etc", "--distant"},
                                                 {"--distant", "--distant"}}) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        const RunResult run = RunSylke(dir.path(), RunOptions{}.Args(args).TimeLimit(30));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The key whose authorized_keys line pins it to the walk-only mode checks as any other, and
// gets nothing else whatever its client asks.
TEST_F(RemoteCheck, APinnedKeyRunsOnlyTheWalk) {
    SameTrees();
    Ini(Src(), Mir());
    const RunResult local = Run();
    ASSERT_EQ(local.status, 0) << local.out << local.err;
    const std::string pinned = Lab().SshCommand(Lab().PinnedKey(), Lab().KnownHosts());
    for (const std::string& distant : {std::string(SYLKE_BINARY), std::string("/nonexistent/x")}) {
        SCOPED_TRACE("sylke_distant=" + distant);
        Ini(Src(), SshLab::Url(Mir()), {pinned, distant});
        const RunResult remote = Run();
        EXPECT_EQ(remote.status, 0) << remote.out << remote.err;
        EXPECT_EQ(LastLine(remote.out), LastLine(local.out));
    }

    // A client of that key asking for a shell command of its own.
    const fs::path marker = Dir() / "marque";
    const fs::path out = Dir() / "ssh.out";
    const std::string command = pinned + " -o BatchMode=yes -p 2222 -l root 127.0.0.1 " +
                                "'cat /etc/passwd; touch " + marker.string() + "' </dev/null >" +
                                out.string() + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(ReadAll(out).find("root:x:0:0"), std::string::npos) << ReadAll(out);
}

}  // namespace
