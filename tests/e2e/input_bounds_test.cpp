// Hostile names, settings files and report names, and runs that end badly: whatever happens,
// the unattended run ends with one verdict line as the last line of standard output, one line
// per trouble on standard error, and no temporary file left behind. The built program, no display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pair_fixture.h"
#include "sylke_run.h"
#include "text/visible_text.h"

namespace {

using namespace sylke::test;

constexpr uid_t kNobody = 65534;

// A name that once split the verdict line and passed for a concordant run in a log.
const std::string kForgedVerdict = "x\nsylke: concordant: 1 dossier, 1 fichier, 1 o";

class InputBounds : public PairFolderTest {
  public:
    // A file report to "rapport" (or `report`), no mail; `extra` lines come after.
    void Ini(const std::string& extra = "", const std::string& report = "rapport") const {
        WriteAll(Dir() / "sylke.ini", "source=" + Src() + "\nmirroir=" + Mir() +
                                          "\ntype_sortie=1\nnomfichier=" + report + "\n" + extra);
    }

    // The temporary files left anywhere in the folder.
    std::vector<std::string> TempFilesLeft() const {
        std::vector<std::string> names;
        for (const auto& entry :
             fs::recursive_directory_iterator(Dir(), fs::directory_options::skip_permission_denied))
            if (entry.path().filename().string().starts_with(".sylke-tmp-"))
                names.push_back(entry.path());
        return names;
    }
};

// No byte that could move the cursor or end a line, but the line ends themselves.
bool Visible(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return false;
    }
    return true;
}

// Valid UTF-8 without the separators and overrides that would break or turn a line around.
bool CleanUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sylke::Utf8SequenceLength(text, at);
        if (length == 0) return false;
        const std::string_view sequence(text.data() + at, length);
        if (sequence == "\xe2\x80\xa8" || sequence == "\xe2\x80\xa9" || sequence == "\xe2\x80\xae")
            return false;
        at += length;
    }
    return true;
}

// What every run must show, however it ended: a status, one verdict line alone on standard
// output, and for trouble an incident count equal to the trouble lines.
void ExpectHonestEnd(const RunResult& run) {
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_TRUE(Visible(run.out)) << run.out;
    EXPECT_TRUE(Visible(run.err)) << run.err;
    ASSERT_EQ(LinesStartingWith(run.out, "").size(), 1u) << run.out;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const std::size_t troubles = LinesStartingWith(run.err, "sylke: ").size();
    if (run.status == 2) {
        EXPECT_EQ(run.out, "sylke: incident: " + std::to_string(troubles) + " problème(s)\n")
            << run.err;
    } else {
        EXPECT_EQ(troubles, 0u) << run.err;
    }
}

struct Row {
    const char* name;
    std::function<void(InputBounds&)> arrange;
    int status;
    std::string said;     // in the one trouble line (status 2), else in the verdict line
    std::string written;  // the report file, relative to the folder; empty: none
    RunOptions options = RunOptions{}.TimeLimit(60);
};

TEST_F(InputBounds, EveryRunEndsWithOneHonestVerdictLine) {
    const std::string longName(245, 'r');
    const std::vector<Row> rows = {
        {"a name holding a line break and a forged verdict",
         [](InputBounds& t) {
             t.SameTrees();
             MakeFile(t.Src() + "/docs/" + kForgedVerdict, 10);
             t.Ini();
         },
         1, "docs/x\\nsylke: concordant: 1 dossier, 1 fichier, 1 o absent du miroir",
         "rapport.html"},
        {"a first-level folder so named, missing from the mirror",
         [](InputBounds& t) {
             t.SameTrees();
             MakeFile(t.Src() + "/" + kForgedVerdict + "/f", 10);
             t.Ini();
         },
         1, "sylke: différent: ", "rapport.html"},
        {"names holding ESC, CR and a byte that is not UTF-8",
         [](InputBounds& t) {
             t.SameTrees();
             MakeFile(t.Src() + "/docs/\x1b[2K\rok\xe9", 10);
             t.Ini();
         },
         1, "docs/\\x1b[2K\\rok\\xe9 absent du miroir", "rapport.html"},
        {"names holding a line separator and a right-to-left override",
         [](InputBounds& t) {
             t.SameTrees();
             MakeFile(t.Src() + "/docs/a\xe2\x80\xa8sylke: concordant", 10);
             MakeFile(t.Src() + "/docs/photo\xe2\x80\xaegpj.exe", 10);
             t.Ini();
         },
         1,
         "docs/a\\u2028sylke: concordant absent du miroir; docs/photo\\u202egpj.exe absent du "
         "miroir",
         "rapport.html"},
        {"an unreadable folder so named: one trouble line, counted once",
         [](InputBounds& t) {
             t.SameTrees();
             fs::create_directories(t.Src() + "/docs/" + kForgedVerdict);
             fs::create_directories(t.Mir() + "/docs/" + kForgedVerdict);
             fs::permissions(t.Src() + "/docs/" + kForgedVerdict, fs::perms::none);
             t.Ini();
         },
         2,
         "/docs/x\\nsylke: concordant: 1 dossier, 1 fichier, 1 o : dossier illisible : accès "
         "refusé",
         "rapport.html", RunOptions{}.TimeLimit(60).As(kNobody)},
        {"sylke.ini is a FIFO: refused, never waited on",
         [](InputBounds& t) {
             t.SameTrees();
             ASSERT_EQ(::mkfifo((t.Dir() / "sylke.ini").c_str(), 0644), 0);
         },
         2, "sylke.ini : c'est un tube (FIFO), pas un fichier ordinaire", ""},
        {"sylke.ini is a link to /dev/zero",
         [](InputBounds& t) {
             t.SameTrees();
             fs::create_symlink("/dev/zero", t.Dir() / "sylke.ini");
         },
         2, "sylke.ini : c'est un périphérique caractère, pas un fichier ordinaire", ""},
        {"sylke.ini is a folder",
         [](InputBounds& t) {
             t.SameTrees();
             fs::create_directory(t.Dir() / "sylke.ini");
         },
         2, "sylke.ini : c'est un dossier, pas un fichier ordinaire", ""},
        {"sylke.ini past 1 MiB",
         [](InputBounds& t) {
             t.SameTrees();
             t.Ini("#" + std::string(1024 * 1024, '-') + "\n");
         },
         2, "sylke.ini : trop grand : ", ""},
        {"a NUL byte inside a value",
         [](InputBounds& t) {
             t.SameTrees();
             MakeFile(t.Dir() / "b/src/docs/b.txt", 1);
             WriteAll(t.Dir() / "sylke.ini", "source=" + t.Src() + std::string(1, '\0') +
                                                 "/../b/src\nmirroir=" + t.Mir() +
                                                 "\ntype_sortie=1\nnomfichier=rapport\n");
         },
         2, "sylke.ini ligne 1 : octet NUL dans la ligne, ligne refusée", ""},
        {"a report name with \".html\" inside, not at its end",
         [](InputBounds& t) {
             t.SameTrees();
             fs::create_directory(t.Dir() / "x.html.d");
             t.Ini("", "x.html.d/rapport");
         },
         0, "sylke: concordant: ", "x.html.d/rapport.html"},
        {"a report name of 245 characters",
         [&](InputBounds& t) {
             t.SameTrees();
             t.Ini("", longName);
         },
         0, "sylke: concordant: ", longName + ".html"},
        {"root files only: the unattended lead stays before <html>",
         [](InputBounds& t) {
             for (const std::string& root : {t.Src(), t.Mir()}) MakeFile(root + "/loose.bin", 4096);
             t.Ini();
         },
         0, "sylke: concordant: ", "rapport.html"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!CanRunAs(row.options)) continue;  // as another user: root only
        ASSERT_EQ(std::system(("chmod -R u+rwx '" + Dir().string() + "'; rm -rf '" +
                               Dir().string() + "'/* '" + Dir().string() + "'/.[!.]*")
                                  .c_str()),
                  0);
        row.arrange(*this);
        const RunResult run = RunSylke(Dir(), row.options);
        ExpectHonestEnd(run);
        EXPECT_EQ(run.status, row.status) << run.err;
        if (row.status == 2) {
            const std::vector<std::string> troubles = LinesStartingWith(run.err, "sylke: ");
            EXPECT_EQ(troubles.size(), 1u) << run.err;
            if (!troubles.empty()) {
                EXPECT_NE(troubles[0].find(row.said), std::string::npos) << troubles[0];
            }
        } else {
            EXPECT_NE(run.out.find(row.said), std::string::npos) << run.out;
        }
        if (row.written.empty()) {
            EXPECT_FALSE(fs::exists(Dir() / "rapport.html"));
        } else {
            const std::string report = ReadAll(Dir() / row.written);
            EXPECT_NE(report.find("</table>"), std::string::npos) << row.written;
            // `cat` on the report obeys no name: its names are shown as the lines show them.
            EXPECT_TRUE(Visible(report));
            EXPECT_TRUE(CleanUtf8(report));
            // A browser reads the names as they are, in UTF-8.
            EXPECT_NE(report.find("<head><meta charset=\"utf-8\">"), std::string::npos);
            const bool lead = std::string(row.name).starts_with("root files only");
            EXPECT_EQ(report.find("<html>"), lead ? std::string("Aucun dossier.").size() : 0u);
        }
        EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
    }
}

// SIGKILL while the report is written (at the fsync of the new file) leaves the earlier report
// and no temporary file; a leftover of a killed run is removed by the next one.
TEST_F(InputBounds, AKilledRunLeavesNoTemporaryFile) {
    if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace (scripts/install-deps.sh), and ptrace allowed";
    SameTrees();
    Ini();
    WriteAll(Dir() / "rapport.html", "earlier report");
    // What a run killed on a file system without unnamed files leaves behind.
    WriteAll(Dir() / ".sylke-tmp-Old123", "half a report");
    const RunResult killed = RunSylke(
        Dir(), RunOptions{}.TimeLimit(60).Under({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                 "trace=fsync", "-e", "inject=fsync:signal=KILL"}));
    EXPECT_EQ(killed.signal, SIGKILL) << killed.status << killed.err;
    EXPECT_EQ(ReadAll(Dir() / "rapport.html"), "earlier report");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(Dir())) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"mir", "rapport.html", "src", "sylke.ini"}));

    const RunResult next = RunSylke(Dir(), RunOptions{}.TimeLimit(60));
    ExpectHonestEnd(next);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(ReadAll(Dir() / "rapport.html").find("</table>"), std::string::npos);
    EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
}

// Memory that runs out, wherever in the run: at every limit from too little to start up to
// enough for the whole run, it ends with a status and one honest verdict line, never by a
// signal; the earlier report stays whole unless a complete one replaced it.
TEST_F(InputBounds, MemoryThatRunsOutIsTroubleNeverAnAbort) {
    for (const std::string& root : {Src(), Mir()})
        for (int d = 0; d < 20; ++d)
            for (int f = 0; f < 200; ++f) {
                if (root == Mir() && d == 3 && f == 7) continue;
                MakeFile(root + "/d" + std::to_string(d) + "/s" + std::to_string(f % 10) +
                             "/file-" + std::to_string(f),
                         f);
            }
    // Rows enough that the scan's result and the report need memory of their own: the run
    // needs little more than its libraries otherwise, and no limit would bite past the start.
    for (const std::string& root : {Src(), Mir()})
        for (int e = 0; e < 4000; ++e) MakeFile(root + "/e" + std::to_string(10000 + e) + "/f", 1);
    Ini();
    int outOfMemory = 0;    // said as such
    int shortOfMemory = 0;  // any trouble past the loader: a thread, a library, the walk
    bool enough = false;
    for (rlim_t megabytes = 60; megabytes <= 1024 && !enough; megabytes += 1) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB of address space");
        WriteAll(Dir() / "rapport.html", "earlier report");
        const RunResult run =
            RunSylke(Dir(), RunOptions{}.TimeLimit(60).MemoryLimit(megabytes * 1024 * 1024));
        // Too little for the loader to map the libraries: no code of the program has run.
        if (run.status == 127 &&
            run.err.find("error while loading shared libraries") != std::string::npos)
            continue;
        ExpectHonestEnd(run);
        ASSERT_TRUE(run.status == 1 || run.status == 2) << run.status << run.err;
        outOfMemory += run.err.find("sylke: mémoire insuffisante") != std::string::npos;
        shortOfMemory += run.status == 2;
        enough = run.status == 1;
        const std::string report = ReadAll(Dir() / "rapport.html");
        EXPECT_TRUE(report == "earlier report" || report.find("</table>") != std::string::npos);
        if (enough) {
            EXPECT_NE(run.out.find("d3/s7/file-7 absent du miroir"), std::string::npos) << run.out;
        }
        EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{});
    }
    EXPECT_TRUE(enough);
    // Where the limit first bites moves with the libraries' own needs; what matters is that
    // some limit bit past the start and every run there ended honestly.
    EXPECT_GT(shortOfMemory, 0) << "no limit ran out of memory past the start";
    if (outOfMemory == 0)
        std::printf("note: no limit of this sweep hit an allocation in Sylke's own code\n");
}

}  // namespace
