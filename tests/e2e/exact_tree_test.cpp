// What "concordant" means to an unattended run: the mirror holds the same tree as the source
// (every name, kind and size, the roots' own files too), the mirror is never the source
// itself, and a total that cannot be held is trouble. The built program, no display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/walk/digest_collision_names.h"
#include "pair_fixture.h"
#include "sylke_run.h"

namespace {

using namespace sylke::test;

// The fixture the cases share: Ini writes the settings, Tree fills a root, and mounts_ records
// each bind mount so Unmount can undo it before the next case or teardown removes folders.
class ExactTree : public PairFolderTest {
  public:
    // A file report to "rapport", no mail; `more` adds lines.
    void Ini(const std::string& source, const std::string& mirror,
             const std::string& more = "") const {
        // Rewrites sylke.ini in Dir() on each call, so the last call in a case decides the run;
        // `more` goes after the nomfichier line and must end with its own newline (as
        // "dates=non\n" does).
        WriteAll(Dir() / "sylke.ini", "source=" + source + "\nmirroir=" + mirror +
                                          "\ntype_sortie=1\nnomfichier=rapport\n" + more);
    }

    // A tree as people keep one: nested folders, an empty one, a link, a name in NFD, files
    // directly in the root.
    void Tree(const std::string& root) const {
        // Three first-level folders (photos, docs, mail) and six files or links (five files plus
        // the link), the counts the concordant verdicts expect.
        MakeFile(root + "/photos/2026/a.jpg", 10 * 1024);
        MakeFile(root + "/photos/2026/b.jpg", 20 * 1024);
        MakeFile(root + "/docs/contrat.odt", 7000);
        // The two "\xcc\x81" sequences are combining acute accents, so this name is NFD; one case
        // renames it to the precomposed form on one side only.
        MakeFile(root + "/docs/e\xcc\x81te\xcc\x81.txt", 12);
        fs::create_directories(root + "/mail/cur");
        fs::create_directories(root + "/mail/new");
        fs::create_directories(root + "/mail/tmp");
        // A relative target resolved inside docs; its 11-character text is what a file of size 11
        // imitates later.
        fs::create_symlink("contrat.odt", root + "/docs/dernier");
        MakeFile(root + "/important.db", 5000);
    }

    // Unmounts what a case mounted before the folder is removed: removing through a bind
    // mount would empty the folder mounted.
    void Mounted(const std::string& at) { mounts_.push_back(at); }
    // Reverse order detaches a mount made inside another one before the outer one; MNT_DETACH
    // detaches even while busy, and failures are ignored.
    void Unmount() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        mounts_.clear();
    }
    // Runs before the base class's destructor, so the mounts are gone before any teardown there
    // touches the folders.
    ~ExactTree() override { Unmount(); }

  private:
    // Mount points in the order they were made, cleared by each Unmount.
    std::vector<std::string> mounts_;
};

// `from` also seen at `to`; false where mounting is refused (no root, a container).
bool BindMount(ExactTree& t, const std::string& from, const std::string& to) {
    // The mount point must exist first; for a mirror root it also recreates the folder RunCases
    // removed.
    fs::create_directories(to);
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    // Recorded only after a successful mount, so Unmount never detaches something this code did
    // not mount.
    t.Mounted(to);
    return true;
}

// One scenario: arrange builds it, and the remaining fields are what Check expects of the
// program's run.
struct Case {
    const char* name;
    // Makes the trees and the settings; false: the case cannot be made here (said, skipped).
    std::function<bool(ExactTree&)> arrange;
    // Exit status: 0 concordant, 1 different, 2 incident, as Check reads it.
    int status;
    std::string said;                    // exit 2: the one trouble line holds this
    std::vector<std::string> verdict;    // exit 0 or 1: the verdict line holds these
    std::vector<std::string> reportHas;  // in the section after the table
    // Checked against ReportWritten for every status; only exit 2 may expect false.
    bool delivered = true;               // a report is written (an incident one too)
};

void Check(ExactTree& t, const Case& c, const RunResult& run) {
    EXPECT_EQ(run.status, c.status) << run.err << run.out;
    EXPECT_EQ(t.ReportWritten(), c.delivered);
    // Only lines starting with "sylke: " count as trouble lines; other standard error output is
    // ignored.
    const std::vector<std::string> troubles = LinesStartingWith(run.err, "sylke: ");
    // An incident must give exactly one trouble line holding `said`, and standard output must be
    // the incident count alone, with 1 matching that one line.
    if (c.status == 2) {
        ASSERT_EQ(troubles.size(), 1u) << run.err;
        EXPECT_NE(troubles[0].find(c.said), std::string::npos) << troubles[0];
        EXPECT_EQ(run.out, "sylke: incident: 1 problème(s)\n");
        return;
    }
    EXPECT_TRUE(troubles.empty()) << run.err;
    // rfind at position 0 is a prefix test: the verdict must start the output, not merely appear
    // in it.
    EXPECT_EQ(run.out.rfind(c.status == 0 ? "sylke: concordant: " : "sylke: différent: ", 0), 0u)
        << run.out;
    for (const std::string& piece : c.verdict)
        EXPECT_NE(run.out.find(piece), std::string::npos) << piece << " in " << run.out;
    ASSERT_TRUE(t.ReportWritten());
    const std::string report = t.Report();
    // Only the text from "</table>" on is searched; if it is missing, min yields size() and
    // `added` is empty, so every reportHas piece fails.
    const std::string added = report.substr(std::min(report.find("</table>"), report.size()));
    for (const std::string& piece : c.reportHas)
        EXPECT_NE(added.find(piece), std::string::npos) << piece << " in\n" << added;
    if (c.status == 0) {
        // A concordant report must not carry the section listing where the differences are.
        EXPECT_EQ(added.find("Où sont les écarts"), std::string::npos) << added;
    }
}

// Runs each case on a fresh pair of folders in this one fixture, so a case may not rely on what an
// earlier one left.
void RunCases(ExactTree& t, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unmount comes first: removing a bind-mounted mirror would delete the source's files
        // through it.
        t.Unmount();
        // Removing the old report makes ReportWritten tell whether this run wrote one.
        fs::remove(t.Dir() / "rapport.html");
        fs::remove_all(t.Src());
        fs::remove_all(t.Mir());
        fs::remove_all(t.Dir() / "ailleurs");
        // A false arrange means the setup was refused on this machine; the case is reported as
        // skipped, not failed.
        if (!c.arrange(t)) {
            std::cout << "[  SKIPPED ] " << c.name << ": mounting refused here\n";
            continue;
        }
        Check(t, c, RunSylke(t.Dir()));
    }
}

const std::string kSameAsSource = "le miroir est le dossier source lui-même";

// The mirror that is the source, however written, would concord with itself every night.
TEST_F(ExactTree, TheMirrorIsNeverTheSource) {
    // Builds an arrange step from a function that spells the mirror path; only the source tree is
    // made, so every spelling names the source itself.
    const auto mirrorText = [](std::function<std::string(ExactTree&)> text) {
        return [text](ExactTree& t) {
            t.Tree(t.Src());
            t.Ini(t.Src(), text(t));
            return true;
        };
    };
    // Each case expects an incident with no report at all (delivered false): nothing is compared.
    const std::vector<Case> cases = {
        {"a trailing slash",
         mirrorText([](ExactTree& t) { return t.Src() + "/"; }),
         2,
         kSameAsSource,
         {},
         {},
         false},
        {"a trailing dot",
         mirrorText([](ExactTree& t) { return t.Src() + "/."; }),
         2,
         kSameAsSource,
         {},
         {},
         false},
        {"a way round through ..",
         mirrorText([](ExactTree& t) { return t.Src() + "/../src"; }),
         2,
         kSameAsSource,
         {},
         {},
         false},
        {"a link to the source",
         mirrorText([](ExactTree& t) {
             // Mir() does not exist at this point (RunCases removed it), so the link takes its
             // place.
             fs::create_directory_symlink(t.Src(), t.Mir());
             return t.Mir();
         }),
         2,
         kSameAsSource,
         {},
         {},
         false},
        {"a bind mount of the source",
         [](ExactTree& t) {
             t.Tree(t.Src());
             t.Ini(t.Src(), t.Mir());
             // The settings are already written; if the mount is refused, false skips the case.
             return BindMount(t, t.Src(), t.Mir());
         },
         2,
         kSameAsSource,
         {},
         {},
         false},
    };
    RunCases(*this, cases);
}

// A folder that both sides reach is no copy, however alike it looks.
TEST_F(ExactTree, AFolderBothSidesReachIsNoCopy) {
    const std::vector<Case> cases = {
        {"the same first-level link on both sides, to a live folder elsewhere",
         [](ExactTree& t) {
             // "ailleurs" lies outside both roots, and RunCases removes it between cases.
             MakeFile(t.Dir() / "ailleurs/photos/a.jpg", 4096);
             for (const std::string& root : {t.Src(), t.Mir()}) {
                 MakeFile(root + "/docs/b.txt", 10);
                 // Both roots link to the same live folder, so its files would match themselves;
                 // the run must report a link reaching the source instead.
                 fs::create_directory_symlink(t.Dir() / "ailleurs/photos", root + "/photos");
             }
             t.Ini(t.Src(), t.Mir());
             return true;
         },
         1,
         "",
         {"photos: lien vers la source"},
         {"lien vers la source"}},
        {"a first-level link in the mirror into the source",
         [](ExactTree& t) {
             t.Tree(t.Src());
             t.Tree(t.Mir());
             fs::remove_all(t.Mir() + "/photos");
             // The mirror's photos folder is replaced by a link into the source's own photos.
             fs::create_directory_symlink(t.Src() + "/photos", t.Mir() + "/photos");
             t.Ini(t.Src(), t.Mir());
             return true;
         },
         1,
         "",
         {"photos: lien vers la source"},
         {"lien vers la source"}},
        {"a source folder bind-mounted deep in the mirror",
         [](ExactTree& t) {
             t.Tree(t.Src());
             t.Tree(t.Mir());
             fs::remove_all(t.Mir() + "/photos/2026");
             // The comma expression writes the settings and yields true only after the mount
             // succeeded; a refused mount skips the case.
             return BindMount(t, t.Src() + "/photos/2026", t.Mir() + "/photos/2026") &&
                    (t.Ini(t.Src(), t.Mir()), true);
         },
         1,
         "",
         {"photos/2026 lien vers la source"},
         {"2026", "lien vers la source"}},
        // The source holds the mirror: its rows differ, as they always have.
        {"a mirror inside the source",
         [](ExactTree& t) {
             t.Tree(t.Src());
             t.Tree(t.Src() + "/backup");
             // The mirror is the backup folder inside the source, so the source sees backup as an
             // extra first-level folder that the mirror lacks.
             t.Ini(t.Src(), t.Src() + "/backup");
             return true;
         },
         1,
         "",
         {"backup: absent du miroir"},
         {}},
    };
    RunCases(*this, cases);
}

// Every name, kind and size below the rows and in the roots; totals and file counts agree in
// each of these.
TEST_F(ExactTree, TheSameTotalsAreNotTheSameTree) {
    // Both roots start identical; f then changes one side while keeping the totals and file counts
    // equal, so only a per-entry comparison can tell them apart.
    const auto change = [](std::function<void(const std::string& src, const std::string& mir)> f) {
        return [f](ExactTree& t) {
            t.Tree(t.Src());
            t.Tree(t.Mir());
            f(t.Src(), t.Mir());
            t.Ini(t.Src(), t.Mir());
            return true;
        };
    };
    const std::vector<Case> cases = {
        {"two identical trees",
         change([](const std::string&, const std::string&) {}),
         0,
         "",
         {"concordant: 3 dossiers, 6 fichiers"},
         {}},
        {"other root files of the same size",
         change([](const std::string&, const std::string& mir) {
             // Same size, other name: the root's total is unchanged.
             fs::rename(mir + "/important.db", mir + "/junk.tmp");
         }),
         1,
         "",
         {"racine: important.db absent du miroir", "racine: junk.tmp absent de la source"},
         {"important.db", "junk.tmp"}},
        {"a missing file and a stray one of its size",
         change([](const std::string&, const std::string& mir) {
             fs::remove(mir + "/photos/2026/a.jpg");
             // 10 KiB leaves and 10 KiB arrives in the same first-level folder, so its total and
             // count stay equal.
             MakeFile(mir + "/photos/stray.bin", 10 * 1024);
         }),
         1,
         "",
         {"photos/2026/a.jpg absent du miroir", "photos/stray.bin absent de la source"},
         {"2026/a.jpg", "stray.bin"}},
        {"two sizes swapped",
         change([](const std::string&, const std::string& mir) {
             // 10 and 20 KiB become 20 and 10 KiB: still 30 KiB, but each file shows +10 or -10
             // Kio.
             fs::resize_file(mir + "/photos/2026/a.jpg", 20 * 1024);
             fs::resize_file(mir + "/photos/2026/b.jpg", 10 * 1024);
         }),
         1,
         "",
         {"photos/2026/a.jpg taille différente (+10 Kio)",
          "photos/2026/b.jpg taille différente (-10 Kio)"},
         {"2026/a.jpg", "2026/b.jpg"}},
        {"a Maildir without its empty folders",
         change([](const std::string&, const std::string& mir) {
             // fs::remove deletes these folders only because they are empty.
             for (const char* sub : {"cur", "new", "tmp"}) fs::remove(mir + "/mail/" + sub);
         }),
         1,
         "",
         {"mail/cur absent du miroir", "mail/new absent du miroir", "mail/tmp absent du miroir"},
         {"cur", "new", "tmp"}},
        {"a renamed file",
         change([](const std::string&, const std::string& mir) {
             fs::rename(mir + "/docs/contrat.odt", mir + "/docs/contrat-RENOMME.odt");
         }),
         1,
         "",
         {"docs/contrat-RENOMME.odt absent de la source", "docs/contrat.odt absent du miroir"},
         {"contrat-RENOMME.odt"}},
        {"one name in NFC in the source, NFD in the mirror",
         change([](const std::string& src, const std::string&) {
             // Only the source is renamed to the precomposed bytes; the mirror keeps the NFD
             // bytes, and the two spellings must count as different names.
             fs::rename(src + "/docs/e\xcc\x81te\xcc\x81.txt", src + "/docs/\xc3\xa9t\xc3\xa9.txt");
         }),
         1,
         "",
         {"docs/\xc3\xa9t\xc3\xa9.txt absent du miroir",
          "docs/e\xcc\x81te\xcc\x81.txt absent de la source"},
         {"\xc3\xa9t\xc3\xa9.txt"}},
        {"a link where the source has a file of its size",
         change([](const std::string&, const std::string& mir) {
             fs::remove(mir + "/docs/dernier");
             // Size 11 equals the length of "contrat.odt", which is the size lstat reports for the
             // source's link, so sizes alone cannot show the change of kind.
             MakeFile(mir + "/docs/dernier", static_cast<off_t>(std::string("contrat.odt").size()));
         }),
         1,
         "",
         {"docs/dernier lien dans la source, fichier dans le miroir"},
         {"dernier"}},
    };
    RunCases(*this, cases);
}

// Sparse files on tmpfs can add up past what 64 bits hold: the total is short, never wrapped.
TEST_F(ExactTree, TotalsThatCannotBeHeldAreTrouble) {
    // mkdtemp replaces the XXXXXX in place; without a writable /dev/shm the test is skipped.
    char pattern[] = "/dev/shm/sylke-e2e-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no tmpfs at /dev/shm";
    const std::string shm = pattern;
    // An empty file grown by truncate takes no blocks, so huge sizes cost nothing; false when the
    // file system refuses the size.
    const auto sparse = [](const std::string& path, off_t size) {
        MakeFile(path, 0);
        return ::truncate(path.c_str(), size) == 0;
    };
    const std::vector<Case> cases = {
        {"one folder past 2^63 bytes against an empty one",
         [&](ExactTree& t) {
             const std::string src = shm + "/src";
             fs::remove_all(src);
             fs::create_directories(t.Mir() + "/big");
             t.Ini(src, t.Mir());
             // (2^63 - 1) twice plus 2 is exactly 2^64, which wraps an unsigned 64-bit sum to 0,
             // so a wrapped total would look like the empty mirror folder.
             return sparse(src + "/big/a", LLONG_MAX) && sparse(src + "/big/b", LLONG_MAX) &&
                    sparse(src + "/big/c", 2);
         },
         2,
         "taille impossible à compter (EOVERFLOW)",
         {},
         {},
         true},
        {"the roots' own files past 2^63 bytes",
         [&](ExactTree& t) {
             const std::string src = shm + "/src";
             fs::remove_all(src);
             fs::create_directories(t.Mir());
             t.Ini(src, t.Mir());
             // 2^63 - 1 plus 1 is 2^63, one past the largest signed 64-bit value.
             return sparse(src + "/a", LLONG_MAX) && sparse(src + "/b", 1);
         },
         2,
         "taille impossible à compter (EOVERFLOW)",
         {},
         {},
         true},
    };
    // RunCases is not used because the source lives under /dev/shm, not at Src(); each arrange
    // removes that source itself, and only the mirror is reset here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Mir());
        if (!c.arrange(*this)) {
            std::cout << "[  SKIPPED ] " << c.name << ": files this large are refused here\n";
            continue;
        }
        Check(*this, c, RunSylke(Dir()));
    }
    fs::remove_all(shm);
}

// The modification time of `path` itself (a link is not followed).
void SetTime(const std::string& path, std::int64_t seconds, long nanoseconds = 0) {
    // utimensat takes access time then modification time; both are set alike.
    const timespec when[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // AT_SYMLINK_NOFOLLOW stamps a link itself, not the file it names.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every entry below `root` but folders, each with the time `shift` gives its current one.
void ShiftTimes(const std::string& root, const std::function<std::int64_t(std::int64_t)>& shift) {
    // The iterator does not descend through directory links, so linked folders are not walked
    // twice.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // is_directory follows links, so the is_symlink test keeps links to folders in the set
        // that gets shifted.
        if (e.is_directory() && !e.is_symlink()) continue;
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        // Nanoseconds since the epoch; splitting `to` back with / and % assumes it is not
        // negative.
        const std::int64_t ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
        const std::int64_t to = shift(ns);
        SetTime(e.path().string(), to / 1'000'000'000, static_cast<long>(to % 1'000'000'000));
    }
}

// True only when the shell command ran and exited with status 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A source whose files were last changed long ago, at odd times with fractions of a second.
void OldTree(ExactTree& t) {
    // Every entry gets its own time, a whole number of days apart with a 0.3 s fraction, so a copy
    // that rounds or drops times shows it.
    t.Tree(t.Src());
    std::int64_t i = 0;
    ShiftTimes(t.Src(), [&i](std::int64_t) {
        // The first entry gets 1'600'000'001.3 s plus one day, 1'600'086'401.3 s; the next one day
        // more.
        return 1'600'000'001'300'000'000LL + 86'400'000'000'000LL * ++i;
    });
}

// Concordant means what a restore would give back: names, kinds and sizes, and times within
// the tolerance, link targets, never the source's own files; rights when asked.
TEST_F(ExactTree, ConcordantIsWhatARestoreGivesBack) {
    const auto copied = [](const std::string& how, std::function<void(ExactTree&)> then = {},
                           std::string more = "") {
        return [how, then, more](ExactTree& t) {
            OldTree(t);
            // The paths are single-quoted for the shell; a failed copy command returns false and
            // the case is skipped.
            if (!Shell(how + " '" + t.Src() + "' '" + t.Mir() + "'")) return false;
            if (then) then(t);
            t.Ini(t.Src(), t.Mir(), more);
            return true;
        };
    };
    const std::vector<Case> cases = {
        {"a cp -a copy", copied("cp -a"), 0, "", {"concordant: 3 dossiers, 6 fichiers"}, {}},
        {"an rsync -a copy",
         copied("rsync -a --exclude=nothing",
                [](ExactTree& t) {
                    // rsync copies into the folder: its own name inside the mirror.
                    fs::rename(t.Mir(), t.Dir() / "mir.tmp");
                    // rsync made mir/src, so the copied folder is moved up to become the mirror
                    // itself.
                    fs::rename(t.Dir() / "mir.tmp" / "src", t.Mir());
                    fs::remove_all(t.Dir() / "mir.tmp");
                }),
         0,
         "",
         {"concordant: 3 dossiers, 6 fichiers"},
         {}},
        {"times rounded up to even seconds, as FAT keeps them",
         copied("cp -a",
                [](ExactTree& t) {
                    ShiftTimes(t.Mir(), [](std::int64_t ns) {
                        const std::int64_t two = 2'000'000'000;
                        // Rounds up to a multiple of 2 s: 1'600'086'401.3 s becomes 1'600'086'402
                        // s, a gap the run must still accept as concordant.
                        return (ns + two - 1) / two * two;
                    });
                }),
         0,
         "",
         {"concordant: "},
         {}},
        {"a cp -r copy keeps no dates: said once",
         copied("cp -r"),
         1,
         "",
         {"seules les dates diffèrent : 6 fichiers ou liens", "ecart_dates= ou dates=non"},
         {}},
        {"a cp -r copy with dates=non",
         copied("cp -r", {}, "dates=non\n"),
         0,
         "",
         {"concordant: "},
         {}},
        {"a file edited in place at the same size after the copy",
         copied("cp -a",
                [](ExactTree& t) {
                    const std::string invoice = t.Src() + "/docs/contrat.odt";
                    WriteAll(invoice, std::string(7000, '9'));
                    // The content changes at the same 7000 bytes, so only the later modification
                    // time can reveal the edit.
                    SetTime(invoice, 1'700'000'000);
                }),
         1,
         "",
         {"docs/contrat.odt date différente (source 2023-11-"},
         {"date différente"}},
        {"a link pointing elsewhere, its target as long",
         copied("cp -a",
                [](ExactTree& t) {
                    fs::remove(t.Mir() + "/docs/dernier");
                    // "contrat.ODT" is as long as "contrat.odt", so the link's size is unchanged
                    // and only its target text differs.
                    fs::create_symlink("contrat.ODT", t.Mir() + "/docs/dernier");
                    SetTime(t.Mir() + "/docs/dernier", 1'600'000'001, 300'000'000);
                }),
         1,
         "",
         {"docs/dernier lien différent (source -> contrat.odt, miroir -> contrat.ODT)"},
         {"lien différent"}},
        {"a mirror of hard links to the source (cp -al)",
         copied("cp -al"),
         1,
         "",
         {"même fichier que la source : pas une copie"},
         {"même fichier que la source"}},
        {"rights, when asked",
         copied(
             "cp -a",
             [](ExactTree& t) {
                 // 0400 in the mirror against 0644 in the source; droits=oui makes it a
                 // difference, and the next case shows it is ignored without that setting.
                 fs::permissions(t.Mir() + "/docs/contrat.odt", fs::perms::owner_read);
             },
             "droits=oui\n"),
         1,
         "",
         {"docs/contrat.odt droits différents (source 0644 "},
         {"droits différents"}},
        {"rights, unless asked",
         copied("cp -a",
                [](ExactTree& t) {
                    fs::permissions(t.Mir() + "/docs/contrat.odt", fs::perms::owner_read);
                }),
         0,
         "",
         {"concordant: "},
         {}},
        {"the mirror inside the source, with a link back to itself",
         [](ExactTree& t) {
             t.Tree(t.Src());
             fs::create_directories(t.Src() + "/m");
             // "." inside m points back to m, the mirror itself, so its first-level entry m is a
             // link reaching the source.
             fs::create_directory_symlink(".", t.Src() + "/m/m");
             t.Ini(t.Src(), t.Src() + "/m");
             return true;
         },
         1,
         "",
         {"m: lien vers la source"},
         {}},
        {"names chosen so that unkeyed entry hashes add up alike",
         [](ExactTree& t) {
             using sylke::testing_support::kCollidingMirrorNames;
             using sylke::testing_support::kCollidingSourceNames;
             // Every file is empty, so names are all that differ; these names make an unkeyed sum
             // of entry hashes equal on both sides, and the run must still find folder d
             // different.
             for (const std::string_view name : kCollidingSourceNames)
                 MakeFile(t.Src() + "/d/" + std::string(name), 0);
             for (const std::string_view name : kCollidingMirrorNames)
                 MakeFile(t.Mir() + "/d/" + std::string(name), 0);
             t.Ini(t.Src(), t.Mir());
             return true;
         },
         1,
         "",
         {"différent: 1 dossier sur 1 (d/m"},
         {}},
    };
    RunCases(*this, cases);
}

}  // namespace
