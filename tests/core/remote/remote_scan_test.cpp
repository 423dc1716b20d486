// A side on another machine, reached through a stand-in for ssh that runs the real
// `sylke --distant` here (as sshd would, through a shell), or that fails as ssh and sshd fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_view.h"
#include "core/remote/distant.h"
#include "core/remote/message_io.h"
#include "core/remote/remote_client.h"
#include "core/remote/remote_stream.h"
#include "core/report/verdict.h"
#include "core/tree_fixture.h"

namespace sylke {
namespace {

using testing_support::MemoryView;
using testing_support::TempTree;

// A stand-in for ssh: records its arguments, then runs `body` with the remote command text
// in $cmd.
class StandIn {
  public:
    // Writes an executable sh script named ssh in a folder of its own. It saves each argument on
    // its own line in args, then shifts up to the -- separator. After that, $2 is the host and $3
    // the remote command text, which is kept in cmd for body.
    explicit StandIn(const std::string& body) {
        path_ = dir_.path("ssh");
        std::ofstream(path_) << "#!/bin/sh\n"
                             << "printf '%s\\n' \"$@\" > '" << dir_.path("args") << "'\n"
                             << "while [ \"$1\" != -- ]; do shift; done\n"
                             << "cmd=$3\n"
                             << body << "\n";
        ::chmod(path_.c_str(), 0755);
    }
    // The script's path, given as the ssh command of a request.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return dir_.path(name); }
    // Reads back the recorded arguments. When the script never ran there is no args file, and the
    // result is empty; the malformed-address test relies on this.
    std::vector<std::string> Arguments() const {
        std::ifstream in(dir_.path("args"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

  private:
    TempTree dir_;
    std::string path_;
};

// Runs the remote command on this machine through /bin/sh -c. Because of exec, the shell takes the
// script's place, so the output and exit status are those of the command.
const char* const kRunsRemote = "exec /bin/sh -c \"$cmd\"";

// The ssh command is the given script, and the remote program is the built binary, so a remote
// side runs the very sylke under test.
ScanRequest Request(const std::string& source, const std::string& mirror, const std::string& ssh) {
    ScanRequest r;
    r.source = source;
    r.mirror = mirror;
    r.remote.sshCommand = ssh;
    r.remote.remoteProgram = SYLKE_BINARY;
    return r;
}

struct Outcome {
    ScanResult result;
    std::vector<std::string> troubles;
    Verdict verdict;
};

Outcome ScanOf(const ScanRequest& request) {
    MemoryView view;
    view.request = request;
    view.Scan(false);
    Outcome run{std::move(view.listings), view.troubles, {}};
    run.verdict = JudgeListings(run.result.pairs, run.result);
    return run;
}

// The mirror's rows as a local scan would give them, but for its root text.
std::vector<ListingRow> Renamed(std::vector<ListingRow> rows, const std::string& from,
                                const std::string& to) {
    for (ListingRow& r : rows)
        if (r.path.rfind(from, 0) == 0) r.path = to + r.path.substr(from.size());
    return rows;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // Resuming the search at at + to.size() skips the text just inserted. This matters because to
    // usually contains from: searching again from at would find it forever.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

void RemoveAll(const std::string& path) { std::filesystem::remove_all(path); }

// Every entry of the tree to one time, so that trees made moments apart do not differ by it.
void Touch(const std::string& root, std::time_t when) {
    // Sets access and modification times alike. The iterator yields every entry below root but not
    // root itself, and AT_SYMLINK_NOFOLLOW sets a link's own times rather than its target's.
    const timespec times[2] = {{when, 0}, {when, 0}};
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        ::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// One fixed tree for both sides, so every kind of entry crosses the link: nested folders, an empty
// folder, a file at the root and a link.
void Fill(const TempTree& t) {
    t.file("photos/2025/a.jpg", 1000);
    t.file("photos/2025/b.jpg", 2000);
    t.file("photos/2024/deep/c.jpg", 3000);
    t.file("docs/x.txt", 10);
    t.dir("empty");
    t.file("root-file", 5);
    t.link("docs/x.txt", "root-link");
}

// The same trees checked locally and with the mirror across the stand-in: the same rows, the
// same localisations, the same verdict line, for every kind of change.
TEST(RemoteScan, AcrossTheLinkAsOnThisMachine) {
    // Each case changes only the mirror, after both trees have been given one time.
    struct Case {
        const char* name;
        void (*change)(const TempTree& mirror);
        bool rights = false;  // the rule compares rights too
    } cases[] = {
        {"identical", [](const TempTree&) {}},
        {"renamed file",
         [](const TempTree& m) {
             ::rename(m.path("photos/2025/a.jpg").c_str(), m.path("photos/2025/A.jpg").c_str());
         }},
        {"missing folder", [](const TempTree& m) { RemoveAll(m.path("photos/2024")); }},
        {"same-size edit, with a new time",
         [](const TempTree& m) { m.file("photos/2025/b.jpg", 2000); }},
        {"root file changed", [](const TempTree& m) { m.file("root-file", 6); }},
        {"rights differ",
         [](const TempTree& m) {
             ::chmod(m.path("docs/x.txt").c_str(), 0600);
             ::chmod(m.path("photos").c_str(), 0700);
         },
         true},
        // Within the tolerance but across the digest's time bucket: only the look below tells
        // the row alike.
        {"times within the tolerance",
         [](const TempTree& m) {
             // Two seconds after the time Touch gives every entry.
             const timespec times[2] = {{1'700'000'002, 0}, {1'700'000'002, 0}};
             ::utimensat(AT_FDCWD, m.path("photos/2025/a.jpg").c_str(), times, 0);
         }},
        {"rights differ, not compared",
         [](const TempTree& m) { ::chmod(m.path("docs/x.txt").c_str(), 0600); }},
    };
    // One script serves all cases, since it runs whatever command it receives and ignores the
    // host.
    const StandIn ssh(kRunsRemote);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree src, mir;
        Fill(src);
        Fill(mir);
        // Times within the tolerance on both sides, so that only the change differs.
        Touch(src.root(), 1'700'000'000);
        Touch(mir.root(), 1'700'000'000);
        c.change(mir);
        // A null times array sets the rewritten file to now. Its time then differs from the
        // source's 1'700'000'000 although its size does not.
        if (std::string(c.name) == "same-size edit, with a new time")
            ::utimensat(AT_FDCWD, mir.path("photos/2025/b.jpg").c_str(), nullptr, 0);
        // The first scan keeps both sides local, so the ssh command goes unused. The second scan
        // reaches the same mirror folder through the script, and its results must match the
        // first's.
        ScanRequest request = Request(src.root(), mir.root(), ssh.Path());
        request.compare.rights = c.rights;
        const Outcome local = ScanOf(request);
        // The address path is the mirror's absolute root, so the remote end walks the same folder.
        const std::string remoteText = "ssh://nas" + mir.root();
        request.mirror = remoteText;
        const Outcome remote = ScanOf(request);
        EXPECT_EQ(remote.troubles, local.troubles);
        EXPECT_EQ(remote.result.source, local.result.source);
        // Mirror rows may differ from the local ones only by their root text. The trailing slash
        // on both keeps the replacement to a whole root.
        EXPECT_EQ(remote.result.mirror,
                  Renamed(local.result.mirror, mir.root() + "/", remoteText + "/"));
        EXPECT_EQ(remote.result.mirrorRoot.files, local.result.mirrorRoot.files);
        EXPECT_EQ(remote.result.mirrorRoot.fileBytes, local.result.mirrorRoot.fileBytes);
        EXPECT_TRUE(remote.result.mirrorRoot.listed);
        // Localisations are matched by position, so both scans must list them in one order.
        ASSERT_EQ(remote.result.localisations.size(), local.result.localisations.size());
        for (std::size_t i = 0; i < local.result.localisations.size(); ++i)
            EXPECT_EQ(remote.result.localisations[i].differences,
                      local.result.localisations[i].differences);
        // The verdict line names the mirror root. In the remote run it must read the address text
        // instead, with nothing else changed.
        EXPECT_EQ(remote.verdict.line, Replaced(local.verdict.line, mir.root(), remoteText));
        const std::string name = c.name;
        // Only three cases leave the trees alike: no change, a time within the tolerance, and
        // rights that differ while compare.rights is false.
        EXPECT_EQ(remote.verdict.concordant, name == "identical" ||
                                                 name == "times within the tolerance" ||
                                                 name == "rights differ, not compared");
        EXPECT_TRUE(remote.verdict.complete);
    }
}

TEST(RemoteScan, BothSidesElsewhereAndTheSourceElsewhere) {
    const StandIn ssh(kRunsRemote);
    TempTree src, mir;
    Fill(src);
    Fill(mir);
    Touch(src.root(), 1'700'000'000);
    Touch(mir.root(), 1'700'000'000);
    ::rename(mir.path("docs/x.txt").c_str(), mir.path("docs/y.txt").c_str());
    const Outcome local = ScanOf(Request(src.root(), mir.root(), ssh.Path()));
    // Hosts a and b, and a user with port 22, all reach this machine because the script ignores
    // them. The first pair puts both sides across the link; the second, only the source.
    for (const auto& [source, mirror] : {std::pair{"ssh://a" + src.root(), "ssh://b" + mir.root()},
                                         std::pair{"ssh://me@a:22" + src.root(), mir.root()}}) {
        const Outcome remote = ScanOf(Request(source, mirror, ssh.Path()));
        // gtest evaluates the streamed message only on failure, when troubles is not empty, so
        // front() is valid there.
        EXPECT_TRUE(remote.troubles.empty()) << remote.troubles.front();
        EXPECT_EQ(remote.verdict.line,
                  Replaced(Replaced(local.verdict.line, src.root(), source), mir.root(), mirror));
        // Renaming docs/x.txt changes the docs folder alone, so there is exactly one localisation.
        ASSERT_EQ(remote.result.localisations.size(), 1u);
        EXPECT_EQ(remote.result.localisations[0].differences,
                  local.result.localisations[0].differences);
    }
}

// The program at the other end may lie in a folder whose name has blanks and quotes: the
// remote shell still runs it, and only it.
TEST(RemoteScan, RemoteProgramWithBlanksInItsPath) {
    const StandIn ssh(kRunsRemote);
    TempTree src, programs;
    Fill(src);
    // A folder name with a quote, an accented letter and a blank. The symbolic link to the binary
    // inside it must reach the remote shell as one word.
    programs.dir("l'été 2026");
    const std::string program = programs.path("l'été 2026/sylke");
    ASSERT_EQ(::symlink(SYLKE_BINARY, program.c_str()), 0);
    TempTree mir;
    Fill(mir);
    Touch(src.root(), 1'700'000'000);
    Touch(mir.root(), 1'700'000'000);
    ScanRequest request = Request(src.root(), "ssh://nas" + mir.root(), ssh.Path());
    request.remote.remoteProgram = program;
    const Outcome run = ScanOf(request);
    EXPECT_TRUE(run.troubles.empty()) << run.troubles.front();
    // Both trees hold the same content at one time, so the run must be concordant.
    EXPECT_TRUE(run.verdict.concordant);
}

// ssh to this very machine reaches the source itself: no copy, whichever side is remote.
TEST(RemoteScan, TheSourceReachedThroughSshIsNoMirror) {
    // Telling the source from a mirror needs a machine id; without one the test cannot run.
    if (MachineId().empty()) GTEST_SKIP() << "no machine id here";
    const StandIn ssh(kRunsRemote);
    TempTree src;
    Fill(src);
    // Three pairs, each naming the one folder on this machine. First, the source reached through
    // localhost as the mirror, with a trailing slash. Second, the source through localhost with
    // the mirror local. Third, both sides through hosts a and b at one path.
    for (const auto& [source, mirror] :
         {std::pair{src.root(), "ssh://localhost" + src.root() + "/"},
          std::pair{"ssh://localhost" + src.root(), src.root()},
          std::pair{"ssh://a" + src.root(), "ssh://b" + src.root()}}) {
        SCOPED_TRACE(mirror);
        const Outcome run = ScanOf(Request(source, mirror, ssh.Path()));
        // Exactly one trouble, starting with the text that names the mirror as given.
        ASSERT_EQ(run.troubles.size(), 1u);
        EXPECT_EQ(run.troubles[0].rfind("le miroir est le dossier source lui-même : " + mirror, 0),
                  0u)
            << run.troubles[0];
        // The result must mark the mirror root as the source itself, and the verdict line must
        // begin as an incident.
        EXPECT_TRUE(run.result.mirrorRoot.sameAsSource);
        EXPECT_EQ(run.verdict.line.rfind("incident: le miroir est le dossier source lui-même", 0),
                  0u)
            << run.verdict.line;
    }
}

TEST(RemoteScan, ContentCheckComparesHashesMadeOnEachSide) {
    const StandIn ssh(kRunsRemote);
    TempTree src, mir;
    // Both trees get an identical file same and a file d/f of one size whose last byte differs.
    // Only comparing contents can tell them apart.
    for (const TempTree* t : {&src, &mir}) {
        std::ofstream(t->path("same")) << "pareil";
        t->dir("d");
        std::ofstream(t->path("d/f")) << (t == &src ? "abc" : "abd");  // one size, one edit
    }
    Touch(src.root(), 1'700'000'000);
    Touch(mir.root(), 1'700'000'000);
    // The content check runs with the mirror remote, then the source remote, then both remote.
    for (const auto& [source, mirror] :
         {std::pair{src.root(), "ssh://nas" + mir.root()},
          std::pair{"ssh://nas" + src.root(), mir.root()},
          std::pair{"ssh://a" + src.root(), "ssh://b" + mir.root()}}) {
        SCOPED_TRACE(source + " " + mirror);
        ScanRequest request = Request(source, mirror, ssh.Path());
        request.content.slices = 1;
        const Outcome remote = ScanOf(request);
        ASSERT_TRUE(remote.result.content.has_value());
        // Only d/f differs. Two files are compared, and 9 bytes: 6 for same plus 3 for d/f,
        // counted on one side.
        EXPECT_EQ(remote.result.content->differing, std::vector<std::string>{"d/f"});
        EXPECT_EQ(remote.result.content->filesCompared, 2u);
        EXPECT_EQ(remote.result.content->bytesCompared, 9u);
        EXPECT_TRUE(remote.result.content->unreadable.empty());
        EXPECT_TRUE(remote.troubles.empty());
    }
}

// Every way the link fails is trouble that names the host and says what to do, and the
// remote side is then never concordant.
TEST(RemoteScan, FailuresAreTroubleNamingTheHostAndTheFix) {
    // The stand-in lets go of its output, so that the cut is the end of the stream.
    const StandIn truncating("/bin/sh -c \"$cmd\" | head -c 30 & exec >&-; wait");
    // Exit 127 with the shell's not-found text, as a remote shell gives for a command it cannot
    // find.
    const StandIn notFound("echo \"sh: 1: sylke: not found\" >&2; exit 127");
    // The remote program exists but rejects --distant, with a usage text and exit 2. The expected
    // trouble quotes the first line of that text.
    const StandIn tooOld(
        "printf 'sylke: argument inconnu : « --distant »\\nUsage : sylke [-auto]\\n' >&2; "
        "exit 2");
    // Exit 255 is ssh's own failure status; the stderr text tells which failure it was.
    const StandIn hostKey("echo 'Host key verification failed.' >&2; exit 255");
    const StandIn changed(
        "echo '@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @' >&2; exit 255");
    const StandIn refused("echo 'me@nas: Permission denied (publickey).' >&2; exit 255");
    const StandIn noRoute(
        "echo 'ssh: connect to host nas port 22: No route to host' >&2; exit 255");
    // Prints a greeting before running the real command, so the stream does not start with the
    // header.
    const StandIn motd("echo 'Bienvenue sur le NAS'; exec /bin/sh -c \"$cmd\"");
    // A program speaking another protocol: its hello, then nothing.
    const TempTree held;
    {
        // The header, then a Hello announcing protocol 0 and version 1.9, with nothing after it.
        std::string bytes(wire::kMagic);
        wire::Append(bytes, wire::Hello{0, "1.9"});
        std::ofstream(held.path("hello")) << bytes;
    }
    const StandIn otherProtocol("cat '" + held.path("hello") + "'");

    TempTree src, mir;
    Fill(src);
    Fill(mir);
    // Each case holds the ssh command text and the start of the expected first trouble.
    struct Case {
        const char* name;
        std::string ssh;
        std::string expected;
    } cases[] = {
        {"no ssh program", "/nonexistent/ssh -v",
         "ssh vers nas : ssh introuvable : /nonexistent/ssh (introuvable (ENOENT)) : installez "
         "openssh-client ou réglez ssh= dans sylke.ini"},
        {"stream cut mid-way", truncating.Path(), "ssh vers nas : connexion perdue (parcours)"},
        {"remote program missing", notFound.Path(),
         "ssh vers nas : sylke introuvable sur l'hôte (connexion) : installez sylke >= " +
             std::string(SYLKE_VERSION) + " sur nas ou réglez sylke_distant= dans sylke.ini"},
        {"remote program too old", tooOld.Path(),
         "ssh vers nas : pas de mode distant sur l'hôte (connexion) : sylke: argument inconnu : « "
         "--distant » ; installez sylke >= " +
             std::string(SYLKE_VERSION) + " sur nas ou réglez sylke_distant= dans sylke.ini"},
        {"host key unknown", hostKey.Path(),
         "ssh vers nas : clé de l'hôte inconnue (connexion) : ajoutez-la au fichier known_hosts "
         "(ssh-keyscan nas >> known_hosts, après l'avoir vérifiée)"},
        {"host key changed", changed.Path(),
         "ssh vers nas : la clé de l'hôte a changé (connexion) : si le changement est voulu, ôtez "
         "l'ancienne clé (ssh-keygen -R nas) puis ajoutez la nouvelle au fichier known_hosts"},
        {"key refused", refused.Path(),
         "ssh vers nas : clé refusée (connexion) : la clé de ssh= doit figurer dans "
         "~/.ssh/authorized_keys de l'utilisateur distant"},
        {"no route", noRoute.Path(),
         "ssh vers nas : connexion impossible (connexion) : ssh: connect to host nas port 22: No "
         "route to host"},
        {"text before the stream", motd.Path(),
         "ssh vers nas : flux invalide (connexion) : le flux ne commence pas par l'en-tête de "
         "sylke ; un fichier de démarrage du shell distant qui écrit (.bashrc), ou un programme "
         "qui n'est pas sylke ? installez sylke >= " +
             std::string(SYLKE_VERSION) + " sur nas"},
        {"another protocol", otherProtocol.Path(),
         "ssh vers nas : le sylke de l'hôte (1.9) parle le protocole 0, celui-ci le 1 : installez "
         "sylke >= " +
             std::string(SYLKE_VERSION) + " sur nas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reaches the mirror through host nas. The expected text is a prefix, so
        // further detail after it is allowed.
        const Outcome run = ScanOf(Request(src.root(), "ssh://nas" + mir.root(), c.ssh));
        ASSERT_FALSE(run.troubles.empty());
        EXPECT_EQ(run.troubles.front().rfind(c.expected, 0), 0u) << run.troubles.front();
        // A failed link never leaves the mirror listed, and the verdict is then neither concordant
        // nor complete.
        EXPECT_FALSE(run.result.mirrorRoot.listed);
        EXPECT_FALSE(run.verdict.concordant);
        EXPECT_FALSE(run.verdict.complete);
    }
}

// Streams that frame well but say what no walk says: each is trouble naming the host, and the
// side is never taken as listed.
TEST(RemoteScan, StreamsThatBreakTheProtocolAreTrouble) {
    using namespace wire;
    // Builds a stream that opens with the header and a Hello in the current protocol version. Each
    // case therefore breaks the protocol only in what follows.
    const auto stream = [](std::vector<Message> messages) {
        std::string bytes(kMagic);
        Append(bytes, Hello{kProtocolVersion, "2.2"});
        for (const Message& m : messages) Append(bytes, m);
        return bytes;
    };
    // Any digest serves, since these rows are refused before it could matter.
    const FolderDigest d{1, 2};
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"names out of order", stream({RootListed{}, TopFolder{"b"}, TopFolder{"a"}}),
         "ssh vers nas : flux invalide (parcours) : dossier de premier niveau invalide"},
        {"a name with a slash", stream({RootListed{}, TopFolder{"a/b"}}),
         "ssh vers nas : flux invalide (parcours) : dossier de premier niveau invalide"},
        {"a name \"..\"", stream({RootListed{}, TopFolder{".."}}),
         "ssh vers nas : flux invalide (parcours) : dossier de premier niveau invalide"},
        {"a row for no folder", stream({RootListed{}, Row{1, 1, d}}),
         "ssh vers nas : flux invalide (parcours) : ligne en trop"},
        {"a row missing", stream({RootListed{}, TopFolder{"a"}, WalkEnd{}}),
         "ssh vers nas : flux invalide (parcours) : parcours incomplet"},
        {"a name after the rows began",
         stream({RootListed{}, TopFolder{"a"}, Row{1, 1, d}, TopFolder{"b"}}),
         "ssh vers nas : flux invalide (parcours) : dossier de premier niveau invalide"},
        {"an answer where the walk goes", stream({RootListed{}, EntriesEnd{}}),
         "ssh vers nas : flux invalide (parcours) : message inattendu"},
        {"bytes no frame begins with", stream({RootListed{}}) + std::string(1, '\0'),
         "ssh vers nas : flux invalide (parcours) : type de message inconnu (0)"},
        {"the remote's own failure", stream({Failure{"requête attendue"}}),
         "ssh vers nas : le sylke distant a échoué (parcours) : requête attendue"},
        {"cut after the hello", stream({}), "ssh vers nas : connexion perdue (parcours)"},
        {"cut inside a frame", stream({RootListed{}}).substr(0, 20),
         "ssh vers nas : connexion perdue (parcours)"},
    };
    TempTree src, held;
    Fill(src);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // trunc rewrites the one stream file for each case, and the script only cats it, so the
        // address nas/srv is never read.
        std::ofstream(held.path("stream"), std::ios::trunc) << c.bytes;
        const StandIn ssh("cat '" + held.path("stream") + "'");
        const Outcome run = ScanOf(Request(src.root(), "ssh://nas/srv", ssh.Path()));
        ASSERT_FALSE(run.troubles.empty());
        // Here the whole trouble text must match, not just its start.
        EXPECT_EQ(run.troubles.front(), c.expected);
        EXPECT_FALSE(run.result.mirrorRoot.listed);
        EXPECT_FALSE(run.verdict.complete);
    }
}

// A link that says nothing, not even that it is alive, is dead: trouble, and ssh is ended. A
// remote that only says it is alive is waited for.
TEST(RemoteScan, SilenceEndsTheWaitAliveDoesNot) {
    using namespace wire;
    TempTree held;
    // Three pieces of output: the opening, one Alive message, and the end of a walk whose root
    // failed with ENOENT.
    std::string hello(kMagic);
    Append(hello, Hello{kProtocolVersion, "2.2"});
    const std::string alive = Encode(Alive{});
    const std::string rest = Encode(RootFailed{ENOENT}) + Encode(WalkEnd{});
    for (const auto& [name, bytes] :
         {std::pair{"hello", hello}, std::pair{"alive", alive}, std::pair{"rest", rest}})
        std::ofstream(held.path(name), std::ios::binary) << bytes;
    // Sends the opening, then stays silent for 30 s.
    const StandIn silent("cat '" + held.path("hello") + "'; exec sleep 30");
    // Longer in all than the limit, never silent for as long.
    const StandIn slow("cat '" + held.path("hello") + "'; for i in 1 2 3 4 5; do sleep 0.1; cat '" +
                       held.path("alive") + "'; done; cat '" + held.path("rest") + "'");
    const TreeHasher hasher;
    {
        RemoteConnection link(RemoteOptions{silent.Path(), "sylke"}, {"", "nas", 0, "/srv"});
        // 300 ms is far below the 30 s of silence; the expected message shows it as 0 s.
        link.SetSilenceLimit(std::chrono::milliseconds(300));
        const auto began = std::chrono::steady_clock::now();
        link.Walk(hasher, {}, {});
        // Returning within 5 s shows that the wait ended at the limit, not when sleep would have
        // ended.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_EQ(link.Trouble(),
                  "ssh vers nas : plus rien reçu depuis 0 s (parcours) : le lien est coupé ou "
                  "l'hôte ne répond plus");
    }
    {
        // The slow script sends five Alive messages 100 ms apart, then the rest. That is 500 ms in
        // all, but never 300 ms silent.
        RemoteConnection link(RemoteOptions{slow.Path(), "sylke"}, {"", "nas", 0, "/srv"});
        link.SetSilenceLimit(std::chrono::milliseconds(300));
        const RemoteWalk walk = link.Walk(hasher, {}, {});
        EXPECT_EQ(link.Trouble(), "");
        // No trouble, and the walk carries the ENOENT that arrived as data.
        EXPECT_EQ(walk.rootError, ENOENT);
    }
}

// The remote walk's own short totals arrive as data and are said as a local walk's are, by
// their path across the link: the run is trouble.
TEST(RemoteScan, RemoteShortTotalsAreTroubleLikeLocalOnes) {
    using namespace wire;
    // A stream for one top folder a: a short total for the root and one for a/b, then a row of 10
    // bytes in one file. That row's empty digest differs from the local one.
    std::string bytes(kMagic);
    for (const Message& m : std::vector<Message>{
             Hello{kProtocolVersion, "2.2"}, RootListed{}, TopFolder{"a"},
             wire::ShortTotal{"", "2 entrées illisibles", false},
             wire::ShortTotal{"a/b", "accès refusé (EACCES)", true}, Row{10, 1, {}}, WalkEnd{}})
        Append(bytes, m);
    TempTree src, held;
    // The local source holds a/f of 10 bytes, matching the row's totals.
    src.file("a/f", 10);
    std::ofstream(held.path("stream"), std::ios::binary) << bytes;
    const StandIn ssh("cat '" + held.path("stream") + "'");
    MemoryView view;
    view.request = Request(src.root(), "ssh://nas/srv", ssh.Path());
    // Messages are on here, to see the one shown to the user.
    view.Scan(true);
    // The stand-in ends after the walk: the look for where row "a" differs finds the link gone.
    EXPECT_EQ(view.troubles, (std::vector<std::string>{
                                 "total incomplet : ssh://nas/srv : 2 entrées illisibles",
                                 "total incomplet : ssh://nas/srv/a/b : accès refusé (EACCES)",
                                 "ssh vers nas : connexion perdue (localisation)"}));
    ASSERT_EQ(view.messages.size(), 1u);  // nothing of that folder could be read
    EXPECT_EQ(view.messages[0].text, "Repertoire inexistant !");
    // Three short totals on the mirror root, the same count the verdict line gives below.
    EXPECT_EQ(view.listings.mirrorRoot.shortTotals.size(), 3u);
    const Verdict verdict = JudgeListings(view.listings.pairs, view.listings);
    EXPECT_FALSE(verdict.complete);
    EXPECT_EQ(verdict.line.rfind("incident: 3 totaux incomplets", 0), 0u) << verdict.line;
}

// However many well-formed messages a remote sends, what one answer may hold is bounded.
TEST(RemoteScan, AnAnswerBeyondItsBoundIsTrouble) {
    using namespace wire;
    std::string bytes(kMagic);
    Append(bytes, Hello{kProtocolVersion, "2.2"});
    Append(bytes, RootListed{});
    // 300 top folders. Each name is five zero-padded digits, then x's up to kMaxName characters.
    // The padding keeps the names in ascending order, and each message alone is valid, so only
    // their sum can break the bound.
    for (int i = 0; i < 300; ++i) {
        char name[8];
        // name holds five digits and the terminating zero within its 8 bytes.
        std::snprintf(name, sizeof name, "%05d", i);
        Append(bytes, TopFolder{std::string(name) + std::string(kMaxName - 5, 'x')});
    }
    TempTree held;
    std::ofstream(held.path("stream"), std::ios::binary) << bytes;
    const StandIn ssh("cat '" + held.path("stream") + "'");
    RemoteConnection link(RemoteOptions{ssh.Path(), "sylke"}, {"", "nas", 0, "/srv"});
    // A bound of 1, which the trouble text gives as 1 MiB.
    link.SetAnswerLimit(1);
    link.Walk(TreeHasher{}, {}, {});
    EXPECT_EQ(link.Trouble(), "ssh vers nas : réponse trop grande (parcours) : plus de 1 Mio");
}

// A root the other machine cannot open is said as a local one is, with its host in its text.
TEST(RemoteScan, MissingRemoteRootIsTroubleLikeALocalOne) {
    const StandIn ssh(kRunsRemote);
    TempTree src;
    Fill(src);
    // A root under the source tree that does not exist. The remote walk reports it, and the
    // trouble is the local one's text with the address as the path.
    const Outcome run = ScanOf(Request(src.root(), "ssh://nas" + src.path("missing"), ssh.Path()));
    EXPECT_EQ(run.troubles,
              std::vector<std::string>{"Repertoire inexistant : ssh://nas" + src.path("missing") +
                                       " (introuvable (ENOENT))"});
    EXPECT_FALSE(run.result.mirrorRoot.listed);
    EXPECT_FALSE(run.verdict.complete);
}

// A stop ends the scan at once however long ssh would take, and ssh with it.
TEST(RemoteScan, StopKillsSsh) {
    TempTree src, pids;
    Fill(src);
    // $$ is the script's pid, and exec keeps that pid for sleep, so the file names the process
    // that must end.
    const StandIn slow("echo $$ > '" + pids.path("pid") + "'; exec sleep 30");
    MemoryView view;
    view.request = Request(src.root(), "ssh://nas/srv", slow.Path());
    std::stop_source stop;
    const auto began = std::chrono::steady_clock::now();
    // Asks for a stop after 300 ms, from another thread, while Scan waits.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    view.Scan(false, stop.get_token());
    // Scan must return long before the 30 s sleep would end.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    std::ifstream in(pids.path("pid"));
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    // Reaped: no such process any more.
    EXPECT_NE(::kill(pid, 0), 0);
}

// `sylke --distant` run by hand: what it answers to a request on its standard input, and its
// exit status.
struct DistantRun {
    std::vector<wire::Message> messages;
    // Whether the output opened with the header.
    bool magic = false;
    // Stays -1 when the program did not exit normally.
    int status = -1;
};

// Writes the requests to a file and runs the binary through the shell with that file as standard
// input, each path in single quotes. Then it decodes the output file message by message until a
// read fails or the bytes end.
DistantRun RunDistantWith(const std::vector<wire::Message>& requests, const TempTree& scratch) {
    std::string in;
    for (const wire::Message& m : requests) wire::Append(in, m);
    std::ofstream(scratch.path("in"), std::ios::trunc | std::ios::binary) << in;
    const std::string command = std::string("'") + SYLKE_BINARY + "' --distant < '" +
                                scratch.path("in") + "' > '" + scratch.path("out") + "'";
    DistantRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(scratch.path("out"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(out)), {});
    std::size_t at = 0;
    // Copies at most size bytes from where the last read stopped, and returns 0 once all bytes are
    // given.
    wire::MessageInput input([&](char* buffer, std::size_t size) -> long {
        const std::size_t n = std::min(size, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, buffer);
        at += n;
        return static_cast<long>(n);
    });
    run.magic = input.Magic().Ok();
    // Any result that is not Ok stops the loop, the end of the data included.
    for (wire::ReadResult r = input.Next(); r.Ok(); r = input.Next())
        run.messages.push_back(std::move(r.message));
    return run;
}

TEST(Distant, AnswersOnlyWhatItsRequestAsks) {
    using namespace wire;
    TempTree tree, scratch;
    tree.file("a/f", 10);
    tree.file("a/b/g", 20);
    const Hello hello{kProtocolVersion, SYLKE_VERSION};
    const wire::Request request{{1, 2}, {}, tree.root()};

    // No request at all: the hello, a failure, and exit status 2.
    DistantRun none = RunDistantWith({}, scratch);
    EXPECT_TRUE(none.magic);
    EXPECT_EQ(none.messages, (std::vector<Message>{hello, Failure{"requête attendue"}}));
    EXPECT_EQ(none.status, 2);

    DistantRun relative = RunDistantWith({wire::Request{{1, 2}, {}, "srv/photos"}}, scratch);
    EXPECT_EQ(relative.messages,
              (std::vector<Message>{hello, Failure{"la racine doit être un chemin absolu"}}));
    EXPECT_EQ(relative.status, 2);

    // A missing root is data, not failure: RootFailed, then WalkEnd, with exit status 0.
    DistantRun missing = RunDistantWith({wire::Request{{1, 2}, {}, tree.path("none")}}, scratch);
    EXPECT_EQ(missing.messages, (std::vector<Message>{hello, RootFailed{ENOENT}, WalkEnd{}}));
    EXPECT_EQ(missing.status, 0);

    // The walk, then a folder's entries; a path that climbs out is refused as such.
    DistantRun served = RunDistantWith(
        {request, EntriesQuery{"a", false}, EntriesQuery{"a/../..", false}}, scratch);
    // Message 0 is the hello. Then come the root's listing with no files of its own, folder a, a's
    // row of 30 bytes (10 + 20) in 2 files, and the end of the walk.
    EXPECT_EQ(served.status, 0);
    ASSERT_GE(served.messages.size(), 5u);
    ASSERT_TRUE(std::holds_alternative<RootListed>(served.messages[1]));
    EXPECT_EQ(std::get<RootListed>(served.messages[1]).files, 0);
    EXPECT_EQ(served.messages[2], Message{TopFolder{"a"}});
    ASSERT_TRUE(std::holds_alternative<Row>(served.messages[3]));
    EXPECT_EQ(std::get<Row>(served.messages[3]).bytes, 30);
    EXPECT_EQ(std::get<Row>(served.messages[3]).files, 2);
    EXPECT_EQ(served.messages[4], Message{WalkEnd{}});
    std::vector<std::string> names;
    std::size_t at = 5;
    ASSERT_TRUE(std::holds_alternative<EntriesBegin>(served.messages.at(at)));
    EXPECT_EQ(std::get<EntriesBegin>(served.messages[at]).error, 0);
    for (++at; at < served.messages.size(); ++at) {
        if (std::holds_alternative<EntriesEnd>(served.messages[at])) break;
        const Entry& e = std::get<Entry>(served.messages[at]);
        names.push_back(e.name);
        if (e.name == "b") {
            EXPECT_TRUE(e.known);  // the walk's figures come with it
            EXPECT_EQ(e.size, 20);
        }
    }
    // Entry order is not fixed, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "f"}));
    // at stands on the first EntriesEnd. After it may follow only the refused query's
    // EntriesBegin, carrying EINVAL, and its EntriesEnd.
    ASSERT_EQ(served.messages.size(), at + 3);
    EXPECT_EQ(std::get<EntriesBegin>(served.messages[at + 1]).error, EINVAL);
    EXPECT_EQ(served.messages[at + 2], Message{EntriesEnd{}});
}

TEST(RemoteScan, MalformedAddressesAreTroubleAndNothingIsRun) {
    const StandIn ssh(kRunsRemote);
    TempTree src;
    Fill(src);
    // The host begins with -, so ssh would read it as an option.
    const Outcome run = ScanOf(Request(src.root(), "ssh://-oProxyCommand=x/tmp", ssh.Path()));
    ASSERT_EQ(run.troubles.size(), 1u);
    EXPECT_EQ(run.troubles[0],
              "adresse ssh invalide : ssh://-oProxyCommand=x/tmp (hôte commençant par « - »)");
    // No args file was written, so the script never ran.
    EXPECT_TRUE(ssh.Arguments().empty());
    EXPECT_FALSE(run.verdict.complete);
}

TEST(RemoteAddress, ParsedStrictly) {
    struct Case {
        const char* text;
        RemoteAddress address;  // host empty: does not parse
        const char* why;
    } cases[] = {
        {"ssh://nas/srv/photos", {"", "nas", 0, "/srv/photos"}, ""},
        {"ssh://me@nas:2222/", {"me", "nas", 2222, "/"}, ""},
        {"ssh://me@[::1]:22/x", {"me", "::1", 22, "/x"}, ""},
        {"ssh://[fe80::1]/x", {"", "fe80::1", 0, "/x"}, ""},
        {"ssh://[::1/x", {}, "hôte invalide"},
        {"ssh://[::1]x/x", {}, "hôte invalide"},
        {"ssh://[-oX]/x", {}, "hôte commençant par « - »"},
        // A domain user's name holds an "@": the host is after the last one.
        {"ssh://me@corp@nas/x", {"me@corp", "nas", 0, "/x"}, ""},
        {"ssh://nas", {}, "chemin absolu manquant"},
        {"ssh://nas:0/x", {}, "port invalide (1 à 65535)"},
        {"ssh://nas:65536/x", {}, "port invalide (1 à 65535)"},
        {"ssh://nas:/x", {}, "port invalide (1 à 65535)"},
        {"ssh://nas:22a/x", {}, "port invalide (1 à 65535)"},
        {"ssh:///x", {}, "hôte vide"},
        {"ssh://@nas/x", {}, "utilisateur vide"},
        {"ssh://-l@nas/x", {}, "utilisateur commençant par « - »"},
        {"ssh://me@-nas/x", {}, "hôte commençant par « - »"},
        {"ssh://m e@nas/x", {}, "utilisateur avec un blanc ou un caractère de contrôle"},
        {"ssh://na\ts/x", {}, "hôte avec un blanc ou un caractère de contrôle"},
    };
    // Failing cases are checked by a prefix of why, parsed ones by the whole address; port 0 there
    // means that no port was given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedAddress p = ParseRemoteAddress(c.text);
        if (c.address.host.empty()) {
            EXPECT_FALSE(p.address.has_value());
            EXPECT_EQ(p.why.rfind(c.why, 0), 0u) << p.why;
        } else {
            ASSERT_TRUE(p.address.has_value()) << p.why;
            EXPECT_EQ(*p.address, c.address);
        }
    }
    EXPECT_FALSE(IsRemoteText("/srv/ssh://x"));
}

// No shell on this side, never a prompt, nothing but the host and the walk-only mode: no
// path, no key on the command line.
TEST(RemoteAddress, SshCommandLine) {
    RemoteOptions options;
    // A double blank and a tab between words. The expected line splits this text on runs of blanks
    // into the program and its own arguments, placed before the added options.
    options.sshCommand = "ssh  -i /var/lib/sylke/id_ed25519\t-o UserKnownHostsFile=/k";
    options.remoteProgram = "/opt/sylke/bin/sylke";
    // After the user's words come BatchMode=yes, so ssh never prompts, then port, user, the --
    // separator, the host, and the remote command alone. The root path does not appear.
    EXPECT_EQ(
        SshArguments(options, {"me", "nas", 2222, "/srv/photos"}),
        (std::vector<std::string>{"ssh", "-i", "/var/lib/sylke/id_ed25519", "-o",
                                  "UserKnownHostsFile=/k", "-o", "BatchMode=yes", "-p", "2222",
                                  "-l", "me", "--", "nas", "/opt/sylke/bin/sylke --distant"}));
    // A program path is one word for the shell there, whatever it holds.
    options.remoteProgram = "/opt/my sylke/it's; rm -rf ~";
    // Single quotes make the path one shell word. Each quote inside it is closed, escaped and
    // reopened as '\''.
    EXPECT_EQ(SshArguments(options, {"", "nas", 0, "/x"}).back(),
              "'/opt/my sylke/it'\\''s; rm -rf ~' --distant");
    // Defaults: program ssh and remote program sylke. With port 0 and an empty user, no -p or -l
    // is added.
    EXPECT_EQ(
        SshArguments(RemoteOptions{}, {"", "nas", 0, "/x"}),
        (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "--", "nas", "sylke --distant"}));
}

}  // namespace
}  // namespace sylke
