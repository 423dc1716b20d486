// What an unattended run says about trees and settings that a careless user or an accident
// produce: its exit status, its lines on standard error, its verdict on standard output, and
// what it delivers. The built program, no display unless a case asks for one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pair_fixture.h"
#include "sylke_run.h"

namespace {

using namespace sylke::test;

// An unprivileged user (root reads everything) and one that runs nothing else, for limits
// that count a user's processes.
constexpr uid_t kNobody = 65534;
constexpr uid_t kLoneUser = 54321;

class Verdict : public PairFolderTest {
  public:
    // A file report to "rapport", with no mail; `extra` lines come after and override.
    void Ini(const std::string& extra = "", const std::string& typeSortie = "1") const {
        WriteAll(Dir() / "sylke.ini", "source=" + Src() + "\nmirroir=" + Mir() +
                                          "\ntype_sortie=" + typeSortie + "\nnomfichier=rapport\n" +
                                          "serveur_smtp=127.0.0.1\nemail=admin@example.org\n" +
                                          extra);
    }
};

// Every trouble is one "sylke: " line on standard error, and the verdict counts them.
void ExpectTroubleSaidOnce(const RunResult& run, const std::string& said) {
    EXPECT_EQ(run.status, 2) << run.err;
    const std::vector<std::string> troubles = LinesStartingWith(run.err, "sylke: ");
    ASSERT_FALSE(troubles.empty()) << run.err << "\nout: " << run.out << "status " << run.status;
    int naming = 0;
    for (const std::string& line : troubles) naming += line.find(said) != std::string::npos;
    EXPECT_EQ(naming, 1) << "one line naming \"" << said << "\" in:\n" << run.err;
    EXPECT_EQ(run.out, "sylke: incident: " + std::to_string(troubles.size()) + " problème(s)\n")
        << run.err;
}

struct Row {
    const char* name;
    std::function<void(Verdict&)> arrange;
    int status;
    std::string said;  // trouble: the one stderr line holds this; else a warning line does
    bool reportWritten;
    RunOptions options = {};
    std::vector<std::string> reportHas = {};  // in the section after the table
    std::string verdict = {};                 // in the verdict line
};

// The headings of the section that a report gains when the table cannot say everything.
const char* const kAddedSections[] = {
    "<b>Où sont les écarts</b>",
    "<b>Dossiers dont l'écart est nul en KOctets mais pas à l'octet près</b>",
    "<b>Fichiers directement à la racine</b>",
    "<b>Totaux incomplets : ce qui n'a pas pu être lu</b>",
};

void Check(Verdict& fixture, const Row& row, const RunResult& run) {
    if (row.status == 2 && row.said.empty()) {
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out.rfind("sylke: incident: ", 0), 0u) << run.out;
    } else if (row.status == 2) {
        ExpectTroubleSaidOnce(run, row.said);
    } else {
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_TRUE(LinesStartingWith(run.err, "sylke: ").empty()) << run.err;
        if (!row.said.empty()) {
            EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.out.rfind(row.status == 0 ? "sylke: concordant" : "sylke: différent", 0), 0u)
            << run.out;
        EXPECT_EQ(LinesStartingWith(run.out, "").size(), 1u) << run.out;
    }
    EXPECT_NE(run.out.find(row.verdict), std::string::npos) << run.out;
    if (!fixture.ReportWritten()) return;
    const std::string report = fixture.Report();
    const std::string added = report.substr(std::min(report.find("</table>"), report.size()));
    for (const std::string& piece : row.reportHas)
        EXPECT_NE(added.find(piece), std::string::npos) << piece << " in\n" << added;
    // A concordant report has nothing to add: it is the table as it always was.
    if (row.status == 0) {
        for (const char* heading : kAddedSections)
            EXPECT_EQ(report.find(heading), std::string::npos) << heading;
    }
}

// The settings file, as people write it.
TEST_F(Verdict, SettingsLines) {
    const std::vector<Row> rows = {
        {"a mirror path holding a key name is only the mirror",
         [](Verdict& v) {
             MakeFile(v.Src() + "/photos/a.jpg", 4096);
             MakeFile(v.Dir() / "mnt/backup/source_copy/photos/a.jpg", 1024);
             v.Ini("mirroir=" + (v.Dir() / "mnt/backup/source_copy").string() + "\n");
         },
         1, "", true},
        {"type_sortie with a trailing blank",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("", "1 ");
         },
         0, "", true},
        {"blanks around keys and values",
         [](Verdict& v) {
             v.SameTrees();
             WriteAll(v.Dir() / "sylke.ini",
                      "  source =  " + v.Src() + "  \r\n\tmirroir\t= " + v.Mir() +
                          "\r\n; un commentaire\r\ntype_sortie = 1\r\nnomfichier = rapport\r\n" +
                          "  serveur_smtp = 127.0.0.1\r\nemail = a@b.c\r\n");
         },
         0, "", true},
        {"an unknown key is a warning",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("destination=/ailleurs\n");
         },
         0, "sylke.ini ligne 7 : clé inconnue « destination », ligne ignorée", true},
        {"type_sortie=3",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("", "3");
         },
         2, "sylke.ini ligne 3 : type_sortie « 3 » invalide", false},
        {"an unknown security",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("securite_smtp=ssl\n");
         },
         2, "sylke.ini ligne 7 : securite_smtp « ssl » invalide", false},
        {"a port out of range",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("port_smtp=99999\n");
         },
         2, "sylke.ini ligne 7 : port_smtp « 99999 » invalide", false},
        {"a content check out of range",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("verification_contenu=1001\n");
         },
         2, "sylke.ini ligne 7 : verification_contenu « 1001 » invalide", false},
        // Each output step stands alone: what the mail lacks stops the mail alone.
        {"a from without an address, file only: a warning, the file written",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("from=Sauvegardes\n");
         },
         0, "sylke.ini ligne 7 : from « Sauvegardes » invalide : pas de « @ »", true},
        {"a from without an address, file and mail: the mail's trouble, the file written",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("from=Sauvegardes\n", "2");
         },
         2,
         "Echec d'envoi du mail a admin@example.org par 127.0.0.1 : from « Sauvegardes » invalide",
         true},
        {"file and mail without a server: the mail's trouble, the file written",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini("serveur_smtp=\n", "2");
         },
         2, "Un serveur smtp doit etre précisé", true},
        {"no settings file", [](Verdict& v) { v.SameTrees(); }, 2,
         "sylke.ini absent du dossier courant : ", false},
        {"a settings file nobody may read",
         [](Verdict& v) {
             v.SameTrees();
             v.Ini();
             fs::permissions(v.Dir() / "sylke.ini", fs::perms::none);
         },
         2, "sylke.ini illisible : ", false, RunOptions{}.As(kNobody)},
        {"no source line",
         [](Verdict& v) {
             v.SameTrees();
             WriteAll(v.Dir() / "sylke.ini",
                      "mirroir=" + v.Mir() + "\ntype_sortie=1\nnomfichier=r\n");
         },
         2, "Selectionner un dossier source et destination", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!CanRunAs(row.options)) continue;  // as another user: root only
        fs::remove(Dir() / "sylke.ini");
        fs::remove(Dir() / "rapport.html");
        fs::remove_all(Src());
        fs::remove_all(Mir());
        row.arrange(*this);
        const RunResult run = RunSylke(Dir(), row.options);
        Check(*this, row, run);
        EXPECT_EQ(ReportWritten(), row.reportWritten);
    }
}

// A chain of `n` folders below `top`, each holding two links to the next.
void LinkChain(const std::string& top, int n) {
    for (int i = 0; i < n; ++i) fs::create_directories(top + "/n" + std::to_string(i));
    for (int i = 0; i + 1 < n; ++i)
        for (const char* name : {"a", "b"})
            fs::create_directory_symlink("../n" + std::to_string(i + 1),
                                         top + "/n" + std::to_string(i) + "/" + name);
    MakeFile(top + "/n" + std::to_string(n - 1) + "/f", 100);
}

// `depth` nested folders below `top`, made relative to each other (the path outgrows PATH_MAX),
// with a file of `size` bytes at the bottom unless `size` is negative.
void DeepTree(const std::string& top, int depth, off_t size) {
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    if (size >= 0) {
        const int file = ::openat(fd, "f", O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(::ftruncate(file, size), 0);
        ::close(file);
    }
    ::close(fd);
}

// Removes what DeepTree made, a level at a time from the top (rm takes a minute over it).
void RemoveDeepTree(const std::string& top) {
    const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    for (;;) {
        const int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        if (sub < 0) break;
        const bool deeper = ::renameat(sub, "d", fd, "next") == 0;
        ::unlinkat(sub, "f", 0);
        ::close(sub);
        ::unlinkat(fd, "d", AT_REMOVEDIR);
        if (!deeper || ::renameat(fd, "next", fd, "d") != 0) break;
    }
    ::close(fd);
}

// Backups that are broken in ways the KiB figures hide, and trees that used to mislead the walk.
TEST_F(Verdict, BrokenBackupsAreNeverConcordant) {
    // The photo of SameTrees with real bytes: `seed` picks them.
    const auto photo = [](const std::string& root, char seed) {
        std::string bytes(10 * 1024, seed);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(bytes[i] + i % 251);
        WriteAll(root + "/photos/2026/a.jpg", bytes);
    };
    const std::vector<Row> rows = {
        {"a photo overwritten by other bytes of the same size, contents compared",
         [photo](Verdict& v) {
             v.SameTrees();
             photo(v.Src(), 'a');
             photo(v.Mir(), 'b');
             v.Ini("verification_contenu=1\n");
         },
         1,
         "",
         true,
         {},
         {"Contenu comparé octet par octet (tranche 1 sur 1) : 2 fichiers sur 2",
          "photos/2026/a.jpg</div></td><td>contenu différent"},
         "photos/2026/a.jpg contenu différent"},
        {"a mirror photo that is one hole of the same length, contents compared",
         [photo](Verdict& v) {
             v.SameTrees();
             photo(v.Src(), 'a');
             v.Ini("verification_contenu=1\n");
         },
         1,
         "",
         true,
         {},
         {"contenu différent"},
         "photos/2026/a.jpg contenu différent"},
        {"the same bytes, contents compared",
         [photo](Verdict& v) {
             v.SameTrees();
             photo(v.Src(), 'a');
             photo(v.Mir(), 'a');
             v.Ini("verification_contenu=1\n");
         },
         0,
         "",
         true,
         {},
         {"(tranche 1 sur 1) : 2 fichiers sur 2", "tous identiques"}},
        {"other bytes go unseen without the setting, and nothing is read",
         [photo](Verdict& v) {
             v.SameTrees();
             photo(v.Src(), 'a');
             photo(v.Mir(), 'b');
         },
         0, "", true},
        {"the mirror lacks a 500-byte file in a 10 KiB folder",
         [](Verdict& v) {
             v.SameTrees();
             MakeFile(v.Src() + "/photos/small.txt", 500);
         },
         1,
         "",
         true,
         {},
         {"Dossiers dont l'écart est nul en KOctets mais pas à l'octet près",
          "<td>10 740</td><td>2</td>", "<td>10 240</td><td>1</td>"},
         "photos/small.txt absent du miroir"},
        {"the mirror lacks an empty file",
         [](Verdict& v) {
             v.SameTrees();
             MakeFile(v.Src() + "/docs/empty", 0);
         },
         1,
         "",
         true,
         {},
         {"Dossiers dont l'écart est nul en KOctets mais pas à l'octet près",
          "<td>700</td><td>2</td>", "<td>700</td><td>1</td>"},
         "docs/empty absent du miroir"},
        {"files in the source root only, mirror empty",
         [](Verdict& v) {
             MakeFile(v.Src() + "/loose.bin", 4096);
             fs::create_directories(v.Mir());
         },
         1,
         "",
         true,
         {},
         {"Fichiers directement à la racine", "<td>4 096</td><td>1</td>", "<td>0</td><td>0</td>"}},
        {"source and mirror both empty",
         [](Verdict& v) {
             fs::create_directories(v.Src());
             fs::create_directories(v.Mir());
         },
         2, "rien à comparer : la source et le miroir sont vides", true},
        {"a file 17,000 folders deep that the mirror lacks",
         [](Verdict& v) {
             DeepTree(v.Src() + "/deep", 17000, 100);
             DeepTree(v.Mir() + "/deep", 17000, -1);
         },
         1,
         "",
         true,
         {},
         {},
         "deep"},
        {"a sub-folder that can be listed but not entered",
         [](Verdict& v) {
             v.SameTrees();
             fs::permissions(v.Src() + "/photos/2026", fs::perms::owner_read |
                                                           fs::perms::group_read |
                                                           fs::perms::others_read);
         },
         2,
         "total incomplet : " + (fs::path(Src()) / "photos/2026").string() +
             " : 1 entrée illisible : accès refusé (EACCES)",
         true,
         RunOptions{}.As(kNobody),
         {"Totaux incomplets : ce qui n'a pas pu être lu", "/src/photos/2026</div>",
          "1 entrée illisible : accès refusé (EACCES)"}},
        {"a photo the content check may not read: the trouble line names it and why",
         [](Verdict& v) {
             v.SameTrees();
             fs::permissions(v.Src() + "/photos/2026/a.jpg", fs::perms::none);
             v.Ini("verification_contenu=1\n");
         },
         2,
         "contenu non comparé : " + Src() +
             "/photos/2026/a.jpg : illisible : accès refusé (EACCES)",
         true,
         RunOptions{}.As(kNobody),
         {"photos/2026/a.jpg (source)</div></td><td>illisible : accès refusé (EACCES)"}},
        {"links below the first level are not followed",
         [](Verdict& v) {
             for (const std::string& root : {v.Src(), v.Mir()}) {
                 LinkChain(root + "/chain", 40);
                 fs::create_directories(root + "/sys");
                 fs::create_directory_symlink("/", root + "/sys/slash");
             }
         },
         0, "", true},
        {"a first-level link to a folder is followed",
         [](Verdict& v) {
             MakeFile(v.Dir() / "elsewhere/x/f", 3000);
             fs::create_directories(v.Src());
             fs::create_directory_symlink(v.Dir() / "elsewhere", v.Src() + "/linked");
             MakeFile(v.Mir() + "/linked/x/f", 3000);
         },
         0, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!CanRunAs(row.options)) continue;  // as another user: root only
        fs::remove(Dir() / "rapport.html");
        fs::remove_all(Dir() / "elsewhere");
        // The deep trees outlive what the library can remove.
        ASSERT_EQ(std::system(("chmod -R u+rwx " + Src() + " " + Mir() + " 2>/dev/null; rm -rf " +
                               Src() + " " + Mir())
                                  .c_str()),
                  0);
        Ini();
        row.arrange(*this);
        const RunResult run = RunSylke(Dir(), row.options);
        Check(*this, row, run);
        EXPECT_EQ(ReportWritten(), row.reportWritten);
        RemoveDeepTree(Src() + "/deep");
        RemoveDeepTree(Mir() + "/deep");
    }
}

// Output asked for in ways that deliver nothing.
TEST_F(Verdict, NothingDeliveredIsTrouble) {
    const std::vector<Row> rows = {
        {"no type_sortie line",
         [](Verdict& v) {
             WriteAll(v.Dir() / "sylke.ini",
                      "source=" + v.Src() + "\nmirroir=" + v.Mir() + "\nnomfichier=rapport\n");
         },
         2, "Une sortie doit etre précisée (Fichier ou Email)", false},
        {"= 1",
         [](Verdict& v) {
             WriteAll(v.Dir() / "sylke.ini",
                      "source=" + v.Src() + "\nmirroir=" + v.Mir() + "\n= 1\nnomfichier=rapport\n");
         },
         2, "Une sortie doit etre précisée (Fichier ou Email)", false},
        {"file output with an empty name", [](Verdict& v) { v.Ini("nomfichier=\n"); }, 2,
         "Un nom de fichier doit etre précisé", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!CanRunAs(row.options)) continue;  // as another user: root only
        fs::remove(Dir() / "sylke.ini");
        fs::remove_all(Src());
        fs::remove_all(Mir());
        SameTrees();
        row.arrange(*this);
        const RunResult run = RunSylke(Dir(), row.options);
        ExpectTroubleSaidOnce(run, row.said);
        EXPECT_FALSE(ReportWritten());
        EXPECT_FALSE(fs::exists(Dir() / ".html"));
    }
}

// The command line and the environment of an unattended run.
TEST_F(Verdict, CommandLineWithoutDisplay) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // start of standard output
        std::string err;  // start of standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage : sylke", ""},
        {{"--version"}, 0, "sylke 2.2\n", ""},
        {{"-Auto"}, 2, "", "sylke: argument inconnu : « -Auto »\nUsage : sylke"},
        {{}, 2, "", "sylke: pas d'affichage pour la fenêtre"},
        {{"-auto", "x"}, 2, "", "sylke: argument inconnu : « x »\nUsage : sylke"},
        {{"--help", "-auto"}, 2, "", "sylke: argument inconnu : « -auto »\nUsage : sylke"},
        {{"-platform", "offscreen"}, 2, "", "sylke: argument inconnu : « -platform »"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const RunResult run = RunSylke(Dir(), RunOptions{}.Args(c.args));
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        if (c.status == 2) {
            EXPECT_NE(run.err.find("Usage : sylke"), std::string::npos);
        } else {
            EXPECT_TRUE(run.err.empty()) << run.err;
        }
    }
}

TEST_F(Verdict, StaleDisplayRunsWithoutWindow) {
    SameTrees();
    Ini();
    // A display number that no server serves.
    const RunResult run = RunSylke(Dir(), RunOptions{}.Env("DISPLAY", ":4093"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "affichage :4093 inaccessible : exécution sans fenêtre\n");
    EXPECT_EQ(run.out.rfind("sylke: concordant", 0), 0u) << run.out;
    EXPECT_TRUE(ReportWritten());

    // Asked for a window, the same environment gets the usage.
    const RunResult window = RunSylke(Dir(), RunOptions{}.Args({}).Env("DISPLAY", ":4093"));
    EXPECT_EQ(window.status, 2);
    EXPECT_EQ(window.err.rfind("sylke: impossible d'ouvrir l'affichage :4093\nUsage : sylke", 0),
              0u)
        << window.err;
}

// Without a display the run is settings, scan, report and delivery, nothing more: no platform
// plugin, no window, no toolkit started. The dynamic loader tells what was opened; a window run
// opens its platform's plugin, which shows that the check can see it.
TEST_F(Verdict, NoDisplayStartsNoToolkit) {
    SameTrees();
    Ini();
    const auto pluginsOpened = [&](const RunOptions& options) {
        const fs::path log = Dir() / "loader";
        fs::remove_all(log);
        fs::create_directory(log);
        RunResult run = RunSylke(
            Dir(), options.Env("LD_DEBUG", "files").Env("LD_DEBUG_OUTPUT", (log / "ld").string()));
        std::string opened;
        for (const auto& entry : fs::directory_iterator(log)) opened += ReadAll(entry.path());
        fs::remove_all(log);
        return std::make_pair(run, opened.find("/platforms/libq") != std::string::npos);
    };
    const auto [run, runPlugins] = pluginsOpened(RunOptions{});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("sylke: concordant", 0), 0u) << run.out;
    EXPECT_FALSE(runPlugins);

    const auto [window, windowPlugins] =
        pluginsOpened(RunOptions{}.Args({}).Env("QT_QPA_PLATFORM", "offscreen").TimeLimit(2));
    EXPECT_TRUE(windowPlugins) << window.err;
}

TEST_F(Verdict, ReadersGoneStopNoDelivery) {
    MakeFile(Src() + "/a/f", 5000);
    fs::create_directories(Mir() + "/a");
    Ini("bogus\n");  // a warning and a verdict to write into the dead pipes
    const RunResult run = RunSylke(Dir(), RunOptions{}.DeadPipes());
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(Report().find("/a</div>"), std::string::npos);
}

TEST_F(Verdict, FileSizeLimitIsAFailedWrite) {
    SameTrees();
    Ini();
    WriteAll(Dir() / "rapport.html", "earlier report");
    const RunResult run = RunSylke(Dir(), RunOptions{}.FileSizeLimit(200));
    EXPECT_EQ(run.signal, 0);
    ExpectTroubleSaidOnce(run, "Echec d'écriture du rapport");
    EXPECT_EQ(Report(), "earlier report");
    for (const auto& entry : fs::directory_iterator(Dir()))
        EXPECT_EQ(entry.path().filename().string().rfind(".sylke-tmp-", 0), std::string::npos)
            << entry.path();
}

// Too few threads: the run still ends with a status and a verdict, never by std::terminate.
TEST_F(Verdict, ThreadsRefusedNeverKill) {
    if (!CanRunAs(RunOptions{}.As(kLoneUser)))
        GTEST_SKIP() << "needs root to run as a user of its own";
    SameTrees();
    Ini();
    for (rlim_t limit = 1; limit <= 8; ++limit) {
        SCOPED_TRACE("processes " + std::to_string(limit));
        fs::remove(Dir() / "rapport.html");
        const RunResult run = RunSylke(Dir(), RunOptions{}.As(kLoneUser).ProcessLimit(limit));
        EXPECT_EQ(run.signal, 0) << run.err;
        ASSERT_TRUE(run.status == 0 || run.status == 2) << run.status << run.err;
        if (run.status == 2) {
            const std::size_t troubles = LinesStartingWith(run.err, "sylke: ").size();
            EXPECT_GE(troubles, 1u) << run.err;
            EXPECT_EQ(run.out, "sylke: incident: " + std::to_string(troubles) + " problème(s)\n");
        } else {
            EXPECT_EQ(run.out.rfind("sylke: concordant", 0), 0u) << run.out;
            EXPECT_TRUE(ReportWritten());
        }
    }
}

// With a display, an unattended run shows its window but never waits for a person.
TEST_F(Verdict, DisplayNeverHoldsTheRun) {
    XServer x;
    SameTrees();
    Ini();
    WriteAll(Dir() / "rapport.html", "earlier report");
    const RunResult full =
        RunSylke(Dir(), RunOptions{}.Env("DISPLAY", x.display()).FileSizeLimit(200));
    ExpectTroubleSaidOnce(full, "Echec d'écriture du rapport");
    EXPECT_EQ(Report(), "earlier report");

    const RunResult fine = RunSylke(Dir(), RunOptions{}.Env("DISPLAY", x.display()));
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_TRUE(fine.err.empty()) << fine.err;

    for (const char* arg : {"--help", "--version"}) {
        const RunResult answer =
            RunSylke(Dir(), RunOptions{}.Args({arg}).Env("DISPLAY", x.display()));
        EXPECT_EQ(answer.status, 0);
        EXPECT_FALSE(answer.out.empty());
    }
    // A mistyped -auto never opens the window that would wait for someone to close it, on a
    // display or drawn offscreen.
    for (const auto& [name, value] : {std::pair{"DISPLAY", x.display()},
                                      std::pair{"QT_QPA_PLATFORM", std::string("offscreen")}}) {
        SCOPED_TRACE(name);
        const RunResult typo =
            RunSylke(Dir(), RunOptions{}.Args({"-Auto"}).Env(name, value).TimeLimit(20));
        EXPECT_EQ(typo.signal, 0);
        EXPECT_EQ(typo.status, 2);
        EXPECT_TRUE(typo.out.empty()) << typo.out;
        EXPECT_EQ(typo.err.rfind("sylke: argument inconnu : « -Auto »\nUsage : sylke", 0), 0u)
            << typo.err;
    }
}

// A person closes the window of an unattended run (Alt+F4, which the window manager turns into
// a close request) while it scans: the run is cancelled, nothing is written, trouble.
TEST_F(Verdict, ClosingTheWindowCancelsTheRun) {
    if (std::system("command -v openbox xdotool xprop >/dev/null") != 0)
        GTEST_SKIP() << "needs openbox, xdotool and xprop (scripts/install-deps.sh)";
    XServer x;
    WindowManager wm(x.display());
    ASSERT_TRUE(wm.Up());
    // A long content check keeps the run busy well past the window's showing, however fast
    // the machine: the files are sparse, so they cost no disk, only reading time.
    for (const std::string& root : {Src(), Mir()}) {
        fs::create_directories(root + "/f0");
        std::ofstream(root + "/f0/big").close();
        fs::resize_file(root + "/f0/big", std::uintmax_t{16} << 30);
    }
    Ini("verification_contenu=1\n");
    WriteAll(Dir() / "rapport.html", "earlier report");

    // Closes the window as soon as it shows; true when the close was sent to it. The program is
    // held stopped meanwhile, so that the close is waiting when it goes on, far ahead of the
    // check's end.
    bool closed = false;
    std::thread person([&] {
        const auto output = [](const std::string& command) {
            std::string text;
            if (std::FILE* out = ::popen(command.c_str(), "r")) {
                char line[64] = {};
                if (std::fgets(line, sizeof line, out) != nullptr) text = line;
                ::pclose(out);
            }
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            return text;
        };
        const std::string display = "DISPLAY=" + x.display() + " ";
        for (int tries = 0; tries < 3000 && !closed; ++tries) {
            const std::string id =
                output(display + "xdotool search --name 'Sylke MODE AUTOMATIQUE' 2>/dev/null");
            if (id.empty()) {
                ::usleep(10000);
                continue;
            }
            const std::string pidText =
                output(display + "xdotool getwindowpid " + id + " 2>/dev/null");
            const pid_t pid = pidText.empty() ? 0 : static_cast<pid_t>(std::stol(pidText));
            if (pid > 0) ::kill(pid, SIGSTOP);
            const std::string close =
                display + "xdotool windowactivate --sync " + id + " key alt+F4 >/dev/null 2>&1";
            closed = std::system(close.c_str()) == 0;
            ::usleep(300000);  // the window manager's close request reaches the stopped program
            if (pid > 0) ::kill(pid, SIGCONT);
            break;
        }
    });
    const RunResult run = RunSylke(Dir(), RunOptions{}.Env("DISPLAY", x.display()));
    person.join();
    // The check keeps the window up far longer than finding and closing it takes.
    ASSERT_TRUE(closed) << "the window could not be found and closed: " << run.out;
    ExpectTroubleSaidOnce(run, "exécution annulée : la fenêtre a été fermée avant la fin");
    EXPECT_EQ(Report(), "earlier report");
}

}  // namespace
