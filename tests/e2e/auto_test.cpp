// `sylke -auto` end to end: the built program in a temporary folder with a sylke.ini, no
// display, real folder trees, real SMTP servers on a free port of 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "mail/CaptureServer.h"
#include "mail/ScriptedServer.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Moving past the inserted text means a replacement that contains the searched text is not scanned
// again.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

struct RunResult {
    // -1 stays when the child did not exit normally, for instance when a signal killed it.
    int status = -1;
    std::string err;
};

// A folder with a fixture source and mirror, and the program run in it as cron would.
class AutoRun : public ::testing::Test {
  protected:
    // mkdtemp fills in the X's of the pattern in place. The trees differ on purpose: the sizes
    // under "a & b" differ and sit at different depths, "b" exists only in the source, and "c"
    // only in the mirror.
    void SetUp() override {
        char pattern[] = "/tmp/sylke-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        src_ = (dir_ / "src").string();
        mir_ = (dir_ / "mir").string();
        File(src_ + "/a & b/f", 1234 * 1024);
        File(src_ + "/b/x", 5);
        File(mir_ + "/a & b/deep/f", 1000 * 1024);
        File(mir_ + "/c/y", 7 * 1024);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The file is created empty and then resized, so its size is set without writing its bytes.
    static void File(const std::string& path, off_t size) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path).close();
        fs::resize_file(path, static_cast<std::uintmax_t>(size));
    }

    // The tests use type_sortie "1" to write the file only, "0" to send the mail only and "2" to
    // do both. Extra lines go last.
    void Settings(const std::string& typeSortie, const std::string& extra = "") {
        WriteAll(dir_ / "sylke.ini", "source=" + src_ + "\nmirroir=" + mir_ +
                                         "\ntype_sortie=" + typeSortie + "\nnomfichier=rapport\n" +
                                         "serveur_smtp=127.0.0.1\nemail=admin@example.org\n" +
                                         "from=Sylke <sylke@example.org>\n" + extra);
    }

    static std::string Port(std::uint16_t port) {
        return "port_smtp=" + std::to_string(port) + "\n";
    }

    // Runs `sylke -auto` with no display; `fileSizeLimit` makes writes fail past that size.
    RunResult Sylke(std::optional<rlim_t> fileSizeLimit = std::nullopt) {
        const fs::path errPath = dir_ / "stderr.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::chdir(dir_.c_str());
            const int err = ::open(errPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(out, STDOUT_FILENO);
            if (fileSizeLimit) {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit lim{*fileSizeLimit, *fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &lim);
            }
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            ::execl(SYLKE_BINARY, SYLKE_BINARY, "-auto", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(errPath)};
    }

    // The report with its time-dependent pieces replaced by the golden file's placeholders,
    // once they are checked.
    std::string Normalised(std::string text) const {
        const std::regex timing(
            "Rappport généré en (\\d\\d) min (\\d\\d) sec  a (\\d\\d:\\d\\d:\\d\\d)");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(text, m, timing));
        if (!m.empty()) {
            EXPECT_EQ(m[1].str(), "00");
            EXPECT_LE(std::stoi(m[2].str()), 5);
            text.replace(static_cast<std::size_t>(m.position(0)),
                         static_cast<std::size_t>(m.length(0)),
                         "Rappport généré en {{DURATION}}  a {{TIME}}");
        }
        char today[16];
        const std::time_t now = std::time(nullptr);
        std::strftime(today, sizeof today, "%d/%m/%Y", std::localtime(&now));
        ReplaceAll(text, std::string("Rapport créé le ") + today, "Rapport créé le {{DATE}}");
        ReplaceAll(text, src_, "{{SRC}}");
        ReplaceAll(text, mir_, "{{MIR}}");
        return text;
    }

    // Golden files are read from the data folder beside this source file, found through __FILE__.
    static std::string Golden(const char* name) {
        return ReadAll(fs::path(__FILE__).parent_path() / "data" / name);
    }

    fs::path dir_;
    std::string src_, mir_;
};

// As these tests use them, exit codes are 0 for concordant trees, 1 for trees that differ, and 2
// for trouble. A clean run writes no "sylke:" trouble line to standard error.
TEST_F(AutoRun, FileOnlyWritesTheReportAndTellsTheyDiffer) {
    Settings("1");
    const RunResult run = Sylke();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Normalised(ReadAll(dir_ / "rapport.html")), Golden("auto_file.html"));
    EXPECT_EQ(run.err.find("sylke:"), std::string::npos) << run.err;
}

TEST_F(AutoRun, ConcordantTreesExitZero) {
    fs::remove_all(mir_);
    // A recursive copy makes the mirror identical to the source, so the run should exit 0.
    fs::copy(src_, mir_, fs::copy_options::recursive);
    Settings("1");
    const RunResult run = Sylke();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir_ / "rapport.html"));
}

// With type_sortie 0, no file is written, the body carries the escaped folder name and the footer,
// and the file-only "Rapport créé le" line is missing.
TEST_F(AutoRun, MailOnlyReachesTheServer) {
    sylke::test::CaptureServer server;
    Settings("0", Port(server.Port()));
    const RunResult run = Sylke();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "rapport.html"));
    EXPECT_NE(server.Read(1, "envelope").find("admin@example.org"), std::string::npos);
    const std::string eml = server.Read(1, "eml");
    EXPECT_NE(eml.find("\r\nSubject: Rapport auto : "), std::string::npos);
    EXPECT_NE(eml.find("\r\nFROM: Sylke <sylke@example.org>\r\n"), std::string::npos);
    const std::string body = server.Read(1, "body");
    EXPECT_NE(body.find("/a &amp; b</div></td><td>1 234</td>"), std::string::npos);
    EXPECT_NE(body.find("Rapport automatique ! Ne repondez pas a ce mail "), std::string::npos);
    EXPECT_EQ(body.find("Rapport créé le"), std::string::npos);
}

TEST_F(AutoRun, BothDeliveriesPutTheFooterInTheFileToo) {
    sylke::test::CaptureServer server;
    Settings("2", Port(server.Port()));
    const RunResult run = Sylke();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Normalised(ReadAll(dir_ / "rapport.html")), Golden("auto_mail_and_file.html"));
    EXPECT_FALSE(server.Read(1, "eml").empty());
}

// The sender is refused, so the mail fails and the exit code is 2, but the file is written all the
// same and matches the golden file of the run that sends both.
TEST_F(AutoRun, RefusingServerIsTroubleButTheFileIsWritten) {
    sylke::test::ScriptedServer server([](sylke::test::ScriptedPeer& peer) {
        peer.Send("220 ready\r\n");
        peer.ReadLine();
        peer.Send("250 hello\r\n");
        peer.ReadLine();
        peer.Send("550 sender refused\r\n");
        peer.ReadLine();
        peer.Send("221 bye\r\n");
    });
    Settings("2", Port(server.Port()));
    const RunResult run = Sylke();
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("sylke: Echec d'envoi du mail a admin@example.org"), std::string::npos)
        << run.err;
    EXPECT_EQ(Normalised(ReadAll(dir_ / "rapport.html")), Golden("auto_mail_and_file.html"));
}

TEST_F(AutoRun, MissingFoldersAreTrouble) {
    struct Case {
        const char* name;
        std::string ini;
        const char* said;
    };
    const Case cases[] = {
        {"no settings file", "", "sylke.ini absent du dossier courant"},
        {"no source line",
         "mirroir=" + mir_ + "\ntype_sortie=1\nnomfichier=r\nserveur_smtp=x\nemail=y\n",
         "Selectionner un dossier source et destination"},
        {"source folder missing",
         "source=" + src_ + "-gone\nmirroir=" + mir_ +
             "\ntype_sortie=1\nnomfichier=r\nserveur_smtp=x\nemail=y\n",
         "Repertoire inexistant"},
        {"no smtp server for the mail",
         "source=" + src_ + "\nmirroir=" + mir_ + "\ntype_sortie=0\nemail=y\n",
         "Un serveur smtp doit etre précisé"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old settings file is removed first, so the "no settings file" case really runs
        // without one.
        fs::remove(dir_ / "sylke.ini");
        if (!c.ini.empty()) WriteAll(dir_ / "sylke.ini", c.ini);
        const RunResult run = Sylke();
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

TEST_F(AutoRun, UnwritableReportIsTroubleAndLosesNothing) {
    Settings("1");
    WriteAll(dir_ / "rapport.html", "earlier report");
    // A 200-byte limit cuts the write short. The earlier report must survive unchanged, and a
    // trouble line must say the write failed.
    const RunResult full = Sylke(rlim_t{200});  // as on a full disk
    EXPECT_EQ(full.status, 2) << full.err;
    EXPECT_NE(full.err.find("sylke: Echec d'écriture du rapport"), std::string::npos) << full.err;
    EXPECT_EQ(ReadAll(dir_ / "rapport.html"), "earlier report");

    // The extra nomfichier line follows the one that Settings writes and points into a folder that
    // does not exist.
    Settings("1", "nomfichier=" + (dir_ / "no-such-folder" / "rapport").string() + "\n");
    const RunResult missing = Sylke();
    EXPECT_EQ(missing.status, 2) << missing.err;
    EXPECT_NE(missing.err.find("sylke: Echec d'écriture du rapport"), std::string::npos);
}

}  // namespace
