// A service that may read every file serves the person who wrote sylke.ini, never someone who
// can only write into a tree: a first-level link made by another user is not followed, and
// nothing below it reaches the report, the verdict or the metrics. The built program, with
// the service's rights (a user of its own with CAP_DAC_READ_SEARCH) and as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "pair_fixture.h"
#include "sylke_run.h"

namespace {

using namespace sylke::test;

constexpr uid_t kService = 61234;    // the run's own user, as DynamicUser= gives one
constexpr uid_t kTreeOwner = 61240;  // owns both roots
constexpr uid_t kNeighbour = 61241;  // another user of the share

// The private folder's one file: its name and size must appear nowhere.
const std::string kSecretName = "shadow_copy";
constexpr off_t kSecretSize = 777777;

bool Have(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

enum class Side { Source, Mirror };
enum class Rights { Service, Root };

struct Case {
    const char* name;
    Side side;        // where `Docs` is a link
    uid_t linkOwner;  // 0: root; kTreeOwner; kNeighbour
    bool toPrivate;   // to the closed folder, else to a copy of the source's `Docs`
    Rights rights;
    int status;        // 0 concordant, 1 different
    std::string said;  // in the verdict line
};

class PlantedLink : public PairFolderTest {
  public:
    fs::path Private() const { return Dir() / "ailleurs" / "private"; }
    fs::path Copy() const { return Dir() / "ailleurs" / "copie"; }

    void Arrange(const Case& c) const {
        fs::remove_all(Dir() / "ailleurs");
        fs::remove_all(Src());
        fs::remove_all(Mir());
        fs::remove(Dir() / "rapport.html");
        fs::remove(Dir() / "sylke.prom");
        for (const std::string& root : {Src(), Mir()}) MakeFile(root + "/photos/a.jpg", 10 * 1024);
        MakeFile(Private() / kSecretName, kSecretSize);
        ::chmod(Private().c_str(), 0700);
        MakeFile(Copy() / "b.txt", 5000);
        // Compared through a neighbour's link, its contents would show it was read.
        if (c.linkOwner == kNeighbour) WriteAll(Copy() / "b.txt", std::string(5000, 'x'));
        const std::string linked = c.side == Side::Mirror ? Mir() : Src();
        const std::string real = c.side == Side::Mirror ? Src() : Mir();
        MakeFile(real + "/Docs/b.txt", 5000);
        fs::create_directory_symlink(c.toPrivate ? Private() : Copy(), linked + "/Docs");
        for (const std::string& root : {Src(), Mir()})
            ASSERT_EQ(std::system(("chown -R " + std::to_string(kTreeOwner) + ":" +
                                   std::to_string(kTreeOwner) + " '" + root + "'")
                                      .c_str()),
                      0);
        ASSERT_EQ(::lchown((linked + "/Docs").c_str(), c.linkOwner, c.linkOwner), 0);
        WriteAll(Dir() / "sylke.ini",
                 "source=" + Src() + "\nmirroir=" + Mir() +
                     "\ntype_sortie=1\nnomfichier=rapport\nprometheus=sylke.prom\n"
                     "verification_contenu=1\n");
    }
};

// `group`: one the service joins, as SupplementaryGroups= gives it.
RunResult RunWith(const fs::path& dir, Rights rights, std::optional<gid_t> group = {}) {
    if (rights == Rights::Root) return RunSylke(dir);
    const std::string groups = group ? "--groups=" + std::to_string(*group) : "--clear-groups";
    const std::string script =
        "umask 0027; exec setpriv --reuid=" + std::to_string(kService) +
        " --regid=" + std::to_string(kService) + " " + groups +
        " --inh-caps=-all,+dac_read_search --ambient-caps=-all,+dac_read_search"
        " --bounding-set=-all,+dac_read_search \"$0\" \"$@\"";
    return RunSylke(dir, RunOptions{}.TimeLimit(60).Under({"sh", "-c", script}));
}

TEST_F(PlantedLink, OnlyTheTreesOwnerOrRootMakeAFirstLevelLinkFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make other users' links";
    if (!Have("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    const std::string refused = "Docs: lien non suivi : créé par " + std::to_string(kNeighbour);
    const std::vector<Case> cases = {
        {"a neighbour's link in the mirror, to a folder closed to them", Side::Mirror, kNeighbour,
         true, Rights::Service, 1, refused},
        {"a neighbour's link in the source", Side::Source, kNeighbour, true, Rights::Service, 1,
         refused},
        {"a neighbour's link in the mirror, run as root", Side::Mirror, kNeighbour, true,
         Rights::Root, 1, refused},
        {"a neighbour's link to a true copy is still not followed", Side::Mirror, kNeighbour, false,
         Rights::Service, 1, refused},
        {"the tree owner's link", Side::Mirror, kTreeOwner, false, Rights::Service, 0,
         "concordant: 2 dossiers, 2 fichiers"},
        {"root's link", Side::Source, 0, false, Rights::Service, 0,
         "concordant: 2 dossiers, 2 fichiers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arrange(c);
        const RunResult run = RunWith(Dir(), c.rights);
        ASSERT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        ASSERT_TRUE(ReportWritten());
        const std::string report = Report();
        const std::string metrics = ReadAll(Dir() / "sylke.prom");
        for (const std::string* text : {&report, &metrics, &run.out, &run.err}) {
            EXPECT_EQ(text->find(kSecretName), std::string::npos) << *text;
            EXPECT_EQ(text->find(std::to_string(kSecretSize)), std::string::npos) << *text;
        }
        EXPECT_EQ(report.find("contenu différent"), std::string::npos);
        if (c.status == 0) continue;
        EXPECT_NE(report.find("lien non suivi : créé par " + std::to_string(kNeighbour)),
                  std::string::npos);
        // The side with the link counts nothing below it: only its photos.
        const std::string side = c.side == Side::Mirror ? "mirror" : "source";
        EXPECT_NE(metrics.find("side=\"" + side + "\"} 10240\n"), std::string::npos) << metrics;
    }
}

// A link planted at the report's or the metrics' name, in a folder a group may write (the
// README's chmod 2775), is replaced by the file; the file it named is left as it was.
TEST_F(PlantedLink, AFilesOwnNameIsReplacedNeverWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take the service's rights";
    if (!Have("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    constexpr gid_t kWriters = 61235;
    const struct {
        const char* name;
        const char* file;
        Rights rights;
    } cases[] = {
        {"the report, run as root", "sorties/rapport.html", Rights::Root},
        {"the metrics, with the service's rights", "sorties/sylke.prom", Rights::Service},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = Dir() / "sorties";
        fs::remove_all(out);
        fs::create_directory(out);
        ASSERT_EQ(::chown(out.c_str(), 0, kWriters), 0);
        ASSERT_EQ(::chmod(out.c_str(), 02775), 0);
        const fs::path victim = Dir() / "victime";
        WriteAll(victim, "precious");
        // The service's own file: written through the link, it would change.
        ASSERT_EQ(::chown(victim.c_str(), kService, kService), 0);
        fs::create_symlink(victim, Dir() / c.file);
        SameTrees();
        WriteAll(Dir() / "sylke.ini", "source=" + Src() + "\nmirroir=" + Mir() +
                                          "\ntype_sortie=1\nnomfichier=sorties/rapport\n"
                                          "prometheus=sorties/sylke.prom\n");
        const RunResult run = RunWith(Dir(), c.rights, kWriters);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(ReadAll(victim), "precious");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dir() / c.file)));
        EXPECT_FALSE(ReadAll(Dir() / c.file).empty());
    }
}

}  // namespace
