// A side on another machine, reached through a stand-in for ssh that runs the real
// `sylke --distant` here (as sshd would, through a shell), or that fails as ssh and sshd fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory_view.h"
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
    explicit StandIn(const std::string& body) {
        path_ = dir_.path("ssh");
        std::ofstream(path_) << "#!/bin/sh\n"
                             << "printf '%s\\n' \"$@\" > '" << dir_.path("args") << "'\n"
                             << "while [ \"$1\" != -- ]; do shift; done\n"
                             << "cmd=$3\n"
                             << body << "\n";
        ::chmod(path_.c_str(), 0755);
    }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return dir_.path(name); }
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

const char* const kRunsRemote = "exec /bin/sh -c \"$cmd\"";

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
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

void RemoveAll(const std::string& path) { std::filesystem::remove_all(path); }

// Every entry of the tree to one time, so that trees made moments apart do not differ by it.
void Touch(const std::string& root, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        ::utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
}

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
    struct Case {
        const char* name;
        void (*change)(const TempTree& mirror);
    } cases[] = {
        {"identical", [](const TempTree&) {}},
        {"renamed file",
         [](const TempTree& m) {
             ::rename(m.path("photos/2025/a.jpg").c_str(), m.path("photos/2025/A.jpg").c_str());
         }},
        {"missing folder", [](const TempTree& m) { RemoveAll(m.path("photos/2024")); }},
        {"date difference", [](const TempTree& m) { m.file("photos/2025/b.jpg", 2000); }},
        {"root file changed", [](const TempTree& m) { m.file("root-file", 6); }},
    };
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
        if (std::string(c.name) == "date difference")
            ::utimensat(AT_FDCWD, mir.path("photos/2025/b.jpg").c_str(), nullptr, 0);
        const Outcome local = ScanOf(Request(src.root(), mir.root(), ssh.Path()));
        const std::string remoteText = "ssh://nas" + mir.root();
        const Outcome remote = ScanOf(Request(src.root(), remoteText, ssh.Path()));
        EXPECT_EQ(remote.troubles, local.troubles);
        EXPECT_EQ(remote.result.source, local.result.source);
        EXPECT_EQ(remote.result.mirror,
                  Renamed(local.result.mirror, mir.root() + "/", remoteText + "/"));
        EXPECT_EQ(remote.result.mirrorRoot.files, local.result.mirrorRoot.files);
        EXPECT_EQ(remote.result.mirrorRoot.fileBytes, local.result.mirrorRoot.fileBytes);
        EXPECT_TRUE(remote.result.mirrorRoot.listed);
        ASSERT_EQ(remote.result.localisations.size(), local.result.localisations.size());
        for (std::size_t i = 0; i < local.result.localisations.size(); ++i)
            EXPECT_EQ(remote.result.localisations[i].differences,
                      local.result.localisations[i].differences);
        EXPECT_EQ(remote.verdict.line, Replaced(local.verdict.line, mir.root(), remoteText));
        EXPECT_EQ(remote.verdict.concordant, std::string(c.name) == "identical");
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
    for (const auto& [source, mirror] : {std::pair{"ssh://a" + src.root(), "ssh://b" + mir.root()},
                                         std::pair{"ssh://me@a:22" + src.root(), mir.root()}}) {
        const Outcome remote = ScanOf(Request(source, mirror, ssh.Path()));
        EXPECT_TRUE(remote.troubles.empty()) << remote.troubles.front();
        EXPECT_EQ(remote.verdict.line,
                  Replaced(Replaced(local.verdict.line, src.root(), source), mir.root(), mirror));
        ASSERT_EQ(remote.result.localisations.size(), 1u);
        EXPECT_EQ(remote.result.localisations[0].differences,
                  local.result.localisations[0].differences);
    }
}

TEST(RemoteScan, ContentCheckComparesHashesMadeOnEachSide) {
    const StandIn ssh(kRunsRemote);
    TempTree src, mir;
    for (const TempTree* t : {&src, &mir}) {
        std::ofstream(t->path("same")) << "pareil";
        t->dir("d");
        std::ofstream(t->path("d/f")) << (t == &src ? "abc" : "abd");  // one size, one edit
    }
    Touch(src.root(), 1'700'000'000);
    Touch(mir.root(), 1'700'000'000);
    ScanRequest request = Request(src.root(), "ssh://nas" + mir.root(), ssh.Path());
    request.content.slices = 1;
    const Outcome remote = ScanOf(request);
    ASSERT_TRUE(remote.result.content.has_value());
    EXPECT_EQ(remote.result.content->differing, std::vector<std::string>{"d/f"});
    EXPECT_EQ(remote.result.content->filesCompared, 2u);
    EXPECT_TRUE(remote.result.content->unreadable.empty());
}

// Every way the link fails is trouble that names the host and says what to do, and the
// remote side is then never concordant.
TEST(RemoteScan, FailuresAreTroubleNamingTheHostAndTheFix) {
    // The stand-in lets go of its output, so that the cut is the end of the stream.
    const StandIn truncating("/bin/sh -c \"$cmd\" | head -c 30 & exec >&-; wait");
    const StandIn notFound("echo \"sh: 1: sylke: not found\" >&2; exit 127");
    const StandIn hostKey("echo 'Host key verification failed.' >&2; exit 255");
    const StandIn changed(
        "echo '@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @' >&2; exit 255");
    const StandIn refused("echo 'me@nas: Permission denied (publickey).' >&2; exit 255");
    const StandIn noRoute(
        "echo 'ssh: connect to host nas port 22: No route to host' >&2; exit 255");
    const StandIn motd("echo 'Bienvenue sur le NAS'; exec /bin/sh -c \"$cmd\"");
    // A program speaking another protocol: its hello, then nothing.
    const TempTree held;
    {
        std::string bytes(wire::kMagic);
        wire::Append(bytes, wire::Hello{0, "1.9"});
        std::ofstream(held.path("hello")) << bytes;
    }
    const StandIn otherProtocol("cat '" + held.path("hello") + "'");

    TempTree src, mir;
    Fill(src);
    Fill(mir);
    struct Case {
        const char* name;
        std::string ssh;
        std::string expected;
    } cases[] = {
        {"no ssh program", "/nonexistent/ssh -v",
         "ssh introuvable : /nonexistent/ssh (introuvable (ENOENT)) : installez "
         "openssh-client ou réglez ssh= dans sylke.ini"},
        {"stream cut mid-way", truncating.Path(), "ssh vers nas : connexion perdue (parcours)"},
        {"remote program missing", notFound.Path(),
         "ssh vers nas : sylke introuvable sur l'hôte (connexion) : installez sylke >= " +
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
         "sylke ; installez sylke >= " +
             std::string(SYLKE_VERSION) + " sur nas"},
        {"another protocol", otherProtocol.Path(),
         "ssh vers nas : le sylke de l'hôte (1.9) parle le protocole 0, celui-ci le 1 : installez "
         "sylke >= " +
             std::string(SYLKE_VERSION) + " sur nas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = ScanOf(Request(src.root(), "ssh://nas" + mir.root(), c.ssh));
        ASSERT_FALSE(run.troubles.empty());
        EXPECT_EQ(run.troubles.front().rfind(c.expected, 0), 0u) << run.troubles.front();
        EXPECT_FALSE(run.result.mirrorRoot.listed);
        EXPECT_FALSE(run.verdict.concordant);
        EXPECT_FALSE(run.verdict.complete);
    }
}

TEST(RemoteScan, MalformedAddressesAreTroubleAndNothingIsRun) {
    const StandIn ssh(kRunsRemote);
    TempTree src;
    Fill(src);
    const Outcome run = ScanOf(Request(src.root(), "ssh://-oProxyCommand=x/tmp", ssh.Path()));
    ASSERT_EQ(run.troubles.size(), 1u);
    EXPECT_EQ(run.troubles[0],
              "adresse ssh invalide : ssh://-oProxyCommand=x/tmp (hôte commençant par « - »)");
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
    options.sshCommand = "ssh  -i /var/lib/sylke/id_ed25519\t-o UserKnownHostsFile=/k";
    options.remoteProgram = "/opt/sylke/bin/sylke";
    EXPECT_EQ(
        SshArguments(options, {"me", "nas", 2222, "/srv/photos"}),
        (std::vector<std::string>{"ssh", "-i", "/var/lib/sylke/id_ed25519", "-o",
                                  "UserKnownHostsFile=/k", "-o", "BatchMode=yes", "-p", "2222",
                                  "-l", "me", "--", "nas", "/opt/sylke/bin/sylke --distant"}));
    EXPECT_EQ(
        SshArguments(RemoteOptions{}, {"", "nas", 0, "/x"}),
        (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "--", "nas", "sylke --distant"}));
}

}  // namespace
}  // namespace sylke
