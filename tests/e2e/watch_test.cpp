// What a run remembers and exports: the history that sqlite3 reads, the alarm when the source
// shrinks though the mirror follows it, and metrics that promtool accepts and node_exporter
// serves. The built `sylke -auto`, no display, trees made here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <set>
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
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    return {::pclose(pipe) == 0, out};
}

bool Have(const char* tool) { return Shell(std::string("command -v ") + tool).first; }

std::string LastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return {};
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// A pair whose source and mirror hold the same `files` files under docs/, and sylke.ini.
class Pair {
  public:
    explicit Pair(const std::string& extra) {
        fs::create_directories(src() / "docs");
        fs::create_directories(mir() / "docs");
        Settings(extra);
    }
    void Settings(const std::string& extra) const {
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

// Trouble in the delivery (here a report that cannot be written, night after night) neither
// spoils the baseline nor hides the fall: said above the incident line, the run still exit 2.
TEST(Watch, TroubleCannotHideTheAlarm) {
    Pair pair("historique=historique.db\n");
    pair.Hold(2000);
    ASSERT_EQ(RunSylke(pair.dir()).status, 0);
    pair.Settings("historique=historique.db\nnomfichier=absent/rapport\n");
    const RunResult troubled = RunSylke(pair.dir());
    ASSERT_EQ(troubled.status, 2) << troubled.out << troubled.err;
    EXPECT_EQ(troubled.out.find("alerte"), std::string::npos) << troubled.out;

    pair.Hold(400);  // 80 % gone, on both sides
    const RunResult fallen = RunSylke(pair.dir());
    EXPECT_EQ(fallen.status, 2) << fallen.out << fallen.err;
    const std::size_t alarm = fallen.out.find("sylke: alerte: ");
    ASSERT_NE(alarm, std::string::npos) << fallen.out;
    EXPECT_NE(fallen.out.find("2 000 -> 400 fichiers (-80 %)", alarm), std::string::npos)
        << fallen.out;
    EXPECT_EQ(LastLine(fallen.out).rfind("sylke: incident: ", 0), 0u) << fallen.out;
}

// The run's result for scripts: strict JSON whatever the names, with each kind of difference.
TEST(Watch, TheResultAsJsonForScripts) {
    if (!Have("python3")) GTEST_SKIP() << "python3 is not installed";
    Pair pair("json=resultat.json\nverification_contenu=1\n");
    pair.Hold(3);
    MakeFile(pair.src() / "docs" / "taille", 10);
    MakeFile(pair.mir() / "docs" / "taille", 12);
    MakeFile(pair.src() / "x\xe9\nligne" / "f", 1);
    WriteAll(pair.src() / "docs" / "contenu", "aaaa");
    WriteAll(pair.mir() / "docs" / "contenu", "bbbb");
    const RunResult run = RunSylke(pair.dir());
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const fs::path json = pair.dir() / "resultat.json";
    WriteAll(pair.dir() / "check.py", R"(import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8", errors="strict"))
kinds = sorted({(d["folder"], d["path"], d["kind"]) for d in r["differences"]})
odd = [f for f in r["folders"] if f.get("name_hex") == "78e90a6c69676e65"]
print(r["version"], r["status"], r["outcome"], r["content"]["slices"], len(odd), kinds)
)");
    const auto [ok, out] =
        Shell("python3 '" + (pair.dir() / "check.py").string() + "' '" + json.string() + "'");
    ASSERT_TRUE(ok) << out << ReadAll(json);
    EXPECT_EQ(out,
              "1 1 different 1 1 [('docs', 'contenu', 'contenu'), ('docs', 'taille', 'taille'), "
              "('x\ufffd\\nligne', '', 'absent_du_miroir')]\n")
        << ReadAll(json);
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
    const auto [valid, lint] = Shell("promtool check metrics < '" +
                                     (pair.dir() / "textfile" / "sylke.prom").string() + "'");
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
        const std::string folder =
            "--collector.textfile.directory=" + (pair.dir() / "textfile").string();
        ::execl(exporter, exporter, listen.c_str(), "--collector.disable-defaults",
                "--collector.textfile", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string served;
    const std::string fetch =
        "python3 -c \"import urllib.request,sys; "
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
    EXPECT_NE(served.find("sylke_differing_folders{pair=\"" + pairName + "\"} 1"),
              std::string::npos)
        << served.substr(0, 2000);
    EXPECT_NE(served.find("\nnode_textfile_scrape_error 0\n"), std::string::npos)
        << "node_exporter could not read the file";
}

// The value of the sample of `metrics` whose name and labels begin with `series`, or -1.
long long Sample(const std::string& metrics, const std::string& series) {
    for (const std::string& line : LinesStartingWith(metrics, series))
        return std::stoll(line.substr(line.rfind(' ') + 1));
    return -1;
}

// A run at a time of its own (UTC): the clock the program sees, set by libfaketime.
RunResult RunOn(const Pair& pair, std::chrono::sys_seconds when, const RunOptions& options = {}) {
    const std::time_t t = when.time_since_epoch().count();
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &utc);
    return RunSylke(pair.dir(), options.Env("TZ", "UTC").Under({"faketime", date}));
}

// Whatever the days the runs fall on, N runs in a row read N different slices, so every file;
// the slice is kept by the runs themselves, not taken from the date. A state that cannot be
// written leaves the day's slice, and the report says so.
TEST(Watch, EverySliceIsReadWhateverTheSchedule) {
    if (!Have("faketime")) GTEST_SKIP() << "faketime is not installed (scripts/install-deps.sh)";
    using namespace std::chrono;
    const auto monday = sys_days{year{2026} / 12 / 7} + hours{3} + minutes{30};
    const auto every = [&](int step, int count, bool weekdaysOnly) {
        std::vector<sys_seconds> dates;
        for (sys_seconds day = monday; static_cast<int>(dates.size()) < count; day += days{step}) {
            const unsigned weekday = year_month_weekday{floor<days>(day)}.weekday().c_encoding();
            if (!weekdaysOnly || (weekday != 0 && weekday != 6)) dates.push_back(day);
        }
        return dates;
    };
    struct Case {
        const char* name;
        std::vector<sys_seconds> dates;
        std::string state;  // STATE_DIRECTORY, as systemd sets it; empty: beside sylke.ini
        std::size_t slicesRead;
    };
    const Case cases[] = {
        {"weekly", every(7, 7, false), "", 7},
        {"on weekdays", every(1, 7, true), "", 7},
        {"every other day, in systemd's state folder", every(2, 7, false), "etat", 7},
        // The date's slice alone: every week the same.
        {"weekly, the state folder missing", every(7, 7, false), "absent", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair("verification_contenu=7\nprometheus=sylke.prom\n");
        pair.Hold(20);
        RunOptions options;
        if (!c.state.empty())
            options = options.Env("STATE_DIRECTORY", (pair.dir() / c.state).string());
        fs::create_directories(pair.dir() / "etat");
        std::set<long long> read;
        for (const sys_seconds date : c.dates) {
            const RunResult run = RunOn(pair, date, options);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            const long long slice =
                Sample(ReadAll(pair.dir() / "sylke.prom"), "sylke_content_slice{");
            ASSERT_GE(slice, 1);
            read.insert(slice);
            const std::string report = ReadAll(pair.dir() / "rapport.html");
            const std::string named = "tranche " + std::to_string(slice) + " sur 7";
            EXPECT_NE(report.find(named), std::string::npos) << report;
            const bool byDate = c.slicesRead == 1;
            EXPECT_EQ(report.find(named + ", choisie d'après la date") != std::string::npos,
                      byDate);
            EXPECT_EQ(run.err.find("rotation de la vérification du contenu non notée (") !=
                          std::string::npos,
                      byDate)
                << run.err;
        }
        EXPECT_EQ(read.size(), c.slicesRead);
        const fs::path state =
            c.state.empty() ? pair.dir() / "sylke-tranche" : pair.dir() / c.state / "sylke-tranche";
        EXPECT_EQ(fs::exists(state), c.slicesRead != 1);
    }
}

// SIGTERM, SIGINT or SIGHUP while the content check reads a large sparse file (with its window
// too), or while the mail waits for a server that never greets: the run ends within a second
// as trouble, says so
// in its verdict line, its metrics and its history, and leaves the earlier report and no
// temporary file. While it ran, its metrics showed it running.
TEST(Watch, ATerminatingSignalEndsTheRunAsTroubleWithinASecond) {
    if (!Have("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    // Takes connections into its backlog and never answers them.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string mail = "type_sortie=0\nserveur_smtp=127.0.0.1\nport_smtp=" +
                             std::to_string(ntohs(address.sin_port)) +
                             "\nemail=admin@example.org\nfrom=sylke@example.org\n";
    const struct {
        const char* signal;
        std::string during;  // the settings that keep the run busy
        bool window;
    } cases[] = {
        {"TERM", "verification_contenu=1\n", false}, {"INT", "verification_contenu=1\n", false},
        {"HUP", "verification_contenu=1\n", false},  {"TERM", mail, false},
        {"TERM", "verification_contenu=1\n", true},
    };
    std::optional<XServer> x;
    for (const auto& c : cases) {
        const std::string signal = c.signal;
        SCOPED_TRACE(signal + " during " + c.during + (c.window ? " with its window" : ""));
        RunOptions options;
        if (c.window) {
            if (!Have("Xvfb")) continue;  // the window's case needs an X server
            if (!x) x.emplace();
            options = options.Env("DISPLAY", x->display());
        }
        Pair pair("historique=h.db\nprometheus=sylke.prom\n");
        pair.Hold(3);
        for (const fs::path& side : {pair.src(), pair.mir()})
            MakeFile(side / "big" / "disque.img", 64LL << 30);
        const RunResult before = RunSylke(pair.dir());
        ASSERT_EQ(before.status, 0) << before.out << before.err;
        const long long lastEnd =
            Sample(ReadAll(pair.dir() / "sylke.prom"), "sylke_last_run_timestamp_seconds{");
        WriteAll(pair.dir() / "rapport.html", "earlier report");
        pair.Settings("historique=h.db\nprometheus=sylke.prom\n" + c.during);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second for the start

        // The shell waits for the run's start in its metrics (5 s at most, however loaded the
        // machine), keeps what the collector would read then, lets the run get under way,
        // signals it and times its end.
        const std::string script =
            "started() { grep '^sylke_run_start' sylke.prom; }; b=$(started); \"$0\" \"$@\" & "
            "p=$!; i=0; "
            "while [ \"$(started)\" = \"$b\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
            "cp sylke.prom pendant.prom; sleep 0.5; kill -s " +
            signal +
            " $p; t=$(date +%s%N); wait $p; s=$?; echo $(( ($(date +%s%N) - t) / 1000000 )) > ms; "
            "exit $s";
        const RunResult run = RunSylke(pair.dir(), options.Under({"sh", "-c", script}));
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(LastLine(run.out), "sylke: incident: interrompu (SIG" + signal + ")");
        EXPECT_EQ(LinesStartingWith(run.err, "sylke: "),
                  std::vector<std::string>{"sylke: interrompu (SIG" + signal + ")"});
        EXPECT_LT(std::stoi(ReadAll(pair.dir() / "ms")), 1000);

        const std::string during = ReadAll(pair.dir() / "pendant.prom");
        const long long started = Sample(during, "sylke_run_start_timestamp_seconds{");
        EXPECT_GT(started, lastEnd) << during;
        EXPECT_EQ(Sample(during, "sylke_last_run_timestamp_seconds{"), lastEnd)
            << "the last run stays";
        const std::string metrics = ReadAll(pair.dir() / "sylke.prom");
        EXPECT_EQ(Sample(metrics, "sylke_outcome{pair=\"" + pair.dir().filename().string() +
                                      "\",outcome=\"trouble\"}"),
                  1)
            << metrics;
        EXPECT_GE(Sample(metrics, "sylke_last_run_timestamp_seconds{"), started);
        EXPECT_EQ(Sample(metrics, "sylke_run_start_timestamp_seconds{"), started);

        const auto [ok, runs] = Shell("sqlite3 '" + (pair.dir() / "h.db").string() +
                                      "' \"SELECT outcome FROM runs ORDER BY id\"");
        EXPECT_EQ(runs, "concordant\ntrouble\n");
        EXPECT_EQ(ReadAll(pair.dir() / "rapport.html"), "earlier report");
        for (const auto& entry : fs::directory_iterator(pair.dir()))
            EXPECT_NE(entry.path().filename().string().rfind(".sylke-tmp-", 0), 0u) << entry.path();
    }
    ::close(silent);
}

// nom= names the pair; two pairs whose sylke.ini folders share a name cannot share the label
// in one collector folder, where node_exporter would keep one of the two in silence.
TEST(Watch, APairNameThatAnotherPairUsesIsRefused) {
    TempFolder hosts;
    const fs::path textfile = hosts.path() / "textfile";
    fs::create_directories(textfile);
    const auto pairIn = [&](const std::string& where, const std::string& extra) {
        const fs::path dir = hosts.path() / where / "photos";
        for (const char* side : {"src", "mir"}) MakeFile(dir / side / "docs" / "a", 10);
        WriteAll(dir / "sylke.ini", "source=" + (dir / "src").string() +
                                        "\nmirroir=" + (dir / "mir").string() +
                                        "\ntype_sortie=1\nnomfichier=rapport\n" + extra);
        return dir;
    };
    const fs::path first = pairIn("a", "prometheus=" + (textfile / "a.prom").string() + "\n");
    ASSERT_EQ(RunSylke(first).status, 0);
    ASSERT_EQ(RunSylke(first).status, 0) << "its own file, its own roots: no conflict";

    const fs::path second = pairIn("b", "prometheus=" + (textfile / "b.prom").string() + "\n");
    const RunResult refused = RunSylke(second);
    EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
    EXPECT_EQ(LinesStartingWith(refused.err, "sylke: "),
              std::vector<std::string>{
                  "sylke: métriques Prometheus non écrites : " + (textfile / "b.prom").string() +
                  " : la paire « photos » est déjà celle d'autres dossiers dans " +
                  (textfile / "a.prom").string() + " (réglage nom=)"});
    EXPECT_FALSE(fs::exists(textfile / "b.prom"));
    EXPECT_NE(ReadAll(second / "rapport.html").find("photos"), std::string::npos)
        << "the report is still delivered";

    WriteAll(second / "sylke.ini", ReadAll(second / "sylke.ini") + "nom=photos-b\n");
    const RunResult named = RunSylke(second);
    EXPECT_EQ(named.status, 0) << named.out << named.err;
    EXPECT_EQ(Sample(ReadAll(textfile / "b.prom"),
                     "sylke_outcome{pair=\"photos-b\",outcome=\"concordant\"}"),
              1);
    if (!Have("promtool")) GTEST_SKIP() << "promtool is not installed";
    for (const char* file : {"a.prom", "b.prom"}) {
        const auto [valid, lint] =
            Shell("promtool check metrics < '" + (textfile / file).string() + "'");
        EXPECT_TRUE(valid) << file << ": " << lint;
    }
}

// With the service's rights (a user of no account, CAP_DAC_READ_SEARCH alone, umask 0027), as
// the README sets them up: Debian's collector folder as it comes (root, 0755) refuses the
// metrics, which is trouble; once it belongs to the group the drop-in gives the service, mode
// 2775, the file is written, readable by the collector's user.
TEST(Watch, TheServiceWritesItsMetricsThroughTheCollectorFoldersGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take the service's rights";
    if (!Have("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const struct {
        const char* name;
        gid_t group;
        mode_t mode;
        std::string groups;  // setpriv's, as SupplementaryGroups= gives them
        int status;
    } cases[] = {
        {"Debian's folder as it comes", 0, 0755, "--clear-groups", 2},
        {"the folder of the service's group", 61235, 02775, "--groups=61235", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair("prometheus=textfile/sylke.prom\n");
        pair.Hold(5);
        const fs::path textfile = pair.dir() / "textfile";
        fs::create_directories(textfile);
        ASSERT_EQ(::chown(textfile.c_str(), 0, c.group), 0);
        ASSERT_EQ(::chmod(textfile.c_str(), c.mode), 0);
        ASSERT_EQ(::chmod((pair.dir() / "sylke.ini").c_str(), 0600), 0);  // it may hold a password
        const std::string script =
            "umask 0027; exec setpriv --reuid=61234 --regid=61234 " + c.groups +
            " --inh-caps=-all,+dac_read_search --ambient-caps=-all,+dac_read_search"
            " --bounding-set=-all,+dac_read_search \"$0\" \"$@\"";
        const RunResult run = RunSylke(pair.dir(), RunOptions{}.Under({"sh", "-c", script}));
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        struct stat st {};
        const bool written = ::stat((textfile / "sylke.prom").c_str(), &st) == 0;
        EXPECT_EQ(written, c.status == 0) << run.err;
        if (written) {
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(st.st_gid, c.group);
        } else {
            EXPECT_EQ(LinesStartingWith(run.err,
                                        "sylke: métriques Prometheus non écrites : "
                                        "textfile/sylke.prom : ")
                          .size(),
                      1u)
                << run.err;
            EXPECT_NE(run.err.find("EACCES"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
}  // namespace sylke::test
