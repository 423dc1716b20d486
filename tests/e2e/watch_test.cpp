// What a run remembers and exports: the history that sqlite3 reads, the alarm when the source
// shrinks though the mirror follows it, and metrics that promtool accepts and node_exporter
// serves. The built `sylke -auto`, no display, trees made here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <thread>

#include "e2e/sylke_run.h"

namespace sylke::test {
namespace {

// The output of a shell command, and whether it succeeded.
std::pair<bool, std::string> Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {false, out};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    return {::pclose(pipe) == 0, out};
}

bool Have(const char* tool) { return Shell(std::string("command -v ") + tool).first; }

std::string LastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A pair whose source and mirror hold the same `files` files under docs/, and sylke.ini.
class Pair {
public:
    explicit Pair(const std::string& extra) {
        fs::create_directories(src() / "docs");
        fs::create_directories(mir() / "docs");
        WriteAll(dir() / "sylke.ini", "source=" + src().string() + "\nmirroir=" + mir().string() +
                                          "\ntype_sortie=1\nnomfichier=rapport\n" + extra);
    }
    fs::path dir() const { return folder_.path(); }
    fs::path src() const { return dir() / "src"; }
    fs::path mir() const { return dir() / "mir"; }
    // Both sides hold files 0 to n-1 (the mirror follows the source, as a sync would).
    void Hold(int n) {
        for (const fs::path& side : {src(), mir()}) {
            for (int i = 0; i < 2000; ++i) {
                const fs::path f = side / "docs" / ("f" + std::to_string(i));
                if (i < n) {
                    if (!fs::exists(f)) MakeFile(f, 100);
                } else {
                    fs::remove(f);
                }
            }
        }
    }

private:
    TempFolder folder_;
};

TEST(Watch, TheMirrorFollowingAShrunkSourceRaisesTheAlarmOnce) {
    Pair pair("historique=historique.db\n");
    pair.Hold(2000);
    RunResult first = RunSylke(pair.dir());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_EQ(ReadAll(pair.dir() / "rapport.html").find("Depuis la dernière vérification"),
              std::string::npos)
        << "a first run has nothing to compare with";

    pair.Hold(1200);  // 40 % of the files gone, on both sides
    const RunResult second = RunSylke(pair.dir());
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_EQ(LastLine(second.out).rfind("sylke: alerte: ", 0), 0u) << second.out;
    EXPECT_NE(second.out.find("2 000 -> 1 200 fichiers (-40 %)"), std::string::npos) << second.out;
    const std::string report = ReadAll(pair.dir() / "rapport.html");
    const std::size_t alarm = report.find("Alerte");
    ASSERT_NE(alarm, std::string::npos) << report;
    EXPECT_LT(alarm, report.find("<table")) << "the alarm stands above the table";
    EXPECT_NE(report.find("Depuis la dernière vérification"), std::string::npos);

    // The fall was said; the next run compares with the shrunk source.
    const RunResult third = RunSylke(pair.dir());
    EXPECT_EQ(third.status, 0) << third.out << third.err;

    if (!Have("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    const auto [ok, runs] = Shell("sqlite3 '" + (pair.dir() / "historique.db").string() +
                                  "' \"SELECT outcome, source_files FROM runs ORDER BY id\"");
    ASSERT_TRUE(ok) << runs;
    EXPECT_EQ(runs, "concordant|2000\nalarm|1200\nconcordant|1200\n");
}

TEST(Watch, SettingsAndHistoriesThatCannotBeUsedAreTrouble) {
    struct Case {
        const char* name;
        std::string extra;
        std::string line;
        bool reportWritten;
    };
    const std::array<Case, 3> cases{{
        {"a threshold that is no percentage", "historique=h.db\nalerte_baisse=vingt\n",
         "alerte_baisse « vingt » invalide", false},
        {"a history that is a folder", "historique=dossier\n", "historique dossier : ", true},
        {"a history that is no database", "historique=texte.db\n", "historique texte.db : ", true},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(c.extra);
        pair.Hold(10);
        fs::create_directories(pair.dir() / "dossier");
        WriteAll(pair.dir() / "texte.db", std::string(4096, 'x'));
        const RunResult run = RunSylke(pair.dir());
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_EQ(LastLine(run.out), "sylke: incident: 1 problème(s)") << run.out;
        EXPECT_EQ(fs::exists(pair.dir() / "rapport.html"), c.reportWritten);
    }
}

std::uint16_t FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

TEST(Watch, MetricsPassPromtoolAndNodeExporterServesThem) {
    Pair pair("prometheus=textfile/sylke.prom\n");
    fs::create_directories(pair.dir() / "textfile");
    pair.Hold(10);
    MakeFile(pair.mir() / "docs" / "extra", 5);
    const RunResult run = RunSylke(pair.dir());
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const std::string metrics = ReadAll(pair.dir() / "textfile" / "sylke.prom");
    const std::string pairName = pair.dir().filename().string();
    EXPECT_NE(metrics.find("sylke_outcome{pair=\"" + pairName + "\",outcome=\"different\"} 1"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("sylke_tree_files{pair=\"" + pairName + "\",side=\"mirror\"} 11"),
              std::string::npos)
        << metrics;

    if (!Have("promtool")) GTEST_SKIP() << "promtool is not installed";
    const auto [valid, lint] =
        Shell("promtool check metrics < '" + (pair.dir() / "textfile" / "sylke.prom").string() + "'");
    EXPECT_TRUE(valid) << lint;

    const char* exporter = "/usr/bin/prometheus-node-exporter";
    if (!fs::exists(exporter)) GTEST_SKIP() << "prometheus-node-exporter is not installed";
    const std::string address = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        const std::string listen = "--web.listen-address=" + address;
        const std::string folder = "--collector.textfile.directory=" + (pair.dir() / "textfile").string();
        ::execl(exporter, exporter, listen.c_str(), "--collector.disable-defaults",
                "--collector.textfile", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string served;
    const std::string fetch = "python3 -c \"import urllib.request,sys; "
                              "sys.stdout.write(urllib.request.urlopen('http://" +
                              address + "/metrics', timeout=2).read().decode())\"";
    for (int tries = 0; tries < 100; ++tries) {
        auto [ok, out] = Shell(fetch);
        if (ok) {
            served = out;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_NE(served.find("sylke_differing_folders{pair=\"" + pairName + "\"} 1"), std::string::npos)
        << served.substr(0, 2000);
    EXPECT_NE(served.find("\nnode_textfile_scrape_error 0\n"), std::string::npos)
        << "node_exporter could not read the file";
}

}  // namespace
}  // namespace sylke::test
