/*
 * Tests how a source and a mirror listing are judged and reported. PairListings turns the two
 * Listings into ReportRows. JudgeListings reads those rows with the whole ScanResult (root
 * summaries, content-check results, localisations) to give a Verdict: complete, concordant and a
 * one-line summary. ReportNotesHtml and ReportRowHtml render the extra notes and each row. Every
 * case builds its ScanResult by hand and checks the exact French wording; HumanSize and
 * LocalisationLookup are also tested on their own.
 */
#include "core/report/verdict.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/report/localisation_lookup.h"
#include "core/report/pairing.h"
#include "core/report/report_html.h"

namespace sylke {
namespace {

// Builds a root summary whose second field is set to true. The "mirror root never listed" case
// passes a default RootSummary{} instead, and that is judged as an incident where the mirror could
// not be read.
RootSummary Root(const char* path, std::int64_t bytes = 0, std::int64_t files = 0,
                 std::vector<ShortTotal> shortTotals = {}) {
    return {path, true, bytes, files, std::move(shortTotals)};
}

// Sets only the digest of the files lying directly in the root. Two roots with the same count and
// size can still differ this way: 5000 bytes and one file on each side, with {7, 7} against {8,
// 8}, reads "noms, types ou tailles différents".
RootSummary WithFiles(RootSummary root, FolderDigest files) {
    root.filesDigest = files;
    return root;
}

// One scenario: both listings and root summaries in, and the expected complete and concordant
// flags, the exact summary line and the note pieces out.
struct Case {
    const char* title;
    Listing source, mirror;
    RootSummary sourceRoot, mirrorRoot;
    bool complete, concordant;
    std::string line;
    std::vector<std::string> notes;  // pieces the added section must hold; none: no section
};

// The verdict rests on exact figures: what the KOctets table rounds away still differs.
TEST(Verdict, JudgesOnExactFiguresAndSaysWhatTheTableCannot) {
    // Worked numbers. The first case has 10240 + 1000 = 11240 bytes, about 10.98 Kio, shown as "11
    // Kio". The second case loses 10240 - 9740 = 500 bytes ("-500 o") and 3 - 2 = 1 file, though
    // both rows carry the same "10" text. The root-files case has 4000 bytes, about 3.9 Kio. In
    // the overflow case (INT64_MAX - 10) + 11 passes INT64_MAX, so the sum cannot be kept and the
    // verdict is an EOVERFLOW incident, not complete.
    const Case cases[] = {
        {"equal to the byte",
         {{"/s/photos", "10", 10240, 3}, {"/s/video", "1", 1000, 1}},
         {{"/m/photos", "10", 10240, 3}, {"/m/video", "1", 1000, 1}},
         Root("/s/"),
         Root("/m/"),
         true,
         true,
         "concordant: 2 dossiers, 4 fichiers, 11 Kio",
         {}},
        {"a 500-byte file missing in a 10 KiB folder: same KOctets",
         {{"/s/photos", "10", 10240, 3}},
         {{"/m/photos", "10", 9740, 2}},
         Root("/s/"),
         Root("/m/"),
         true,
         false,
         "différent: 1 dossier sur 1 (photos: -500 o, 1 fichier manquant)",
         {"pas à l'octet près", "<td>10 240</td><td>3</td>", "<td>9 740</td><td>2</td>"}},
        {"an empty file missing",
         {{"/s/a", "1", 1024, 2}},
         {{"/m/a", "1", 1024, 1}},
         Root("/s/"),
         Root("/m/"),
         true,
         false,
         "différent: 1 dossier sur 1 (a: 1 fichier manquant)",
         {"<td>2</td>", "<td>1</td>"}},
        {"a folder absent on each side, a larger one",
         {{"/s/a", "2", 2048, 1}, {"/s/b", "1", 1024, 1}, {"/s/c", "1", 10, 1}},
         {{"/m/a", "4", 4096, 2}, {"/m/d", "1", 10, 1}},
         Root("/s/"),
         Root("/m/"),
         true,
         false,
         "différent: 4 dossiers sur 4 (a: +2 Kio, 1 fichier en trop; b: absent du miroir; "
         "c: absent du miroir; +1)",
         {}},
        {"files directly in the source root, mirror empty",
         {},
         {},
         Root("/s/", 4000, 2),
         Root("/m/"),
         true,
         false,
         "différent: 0 dossiers sur 0 (fichiers à la racine: -3,9 Kio, 2 fichiers manquants)",
         {"Fichiers directement à la racine",
          "<td><div align=left>/s/</div></td><td>4 000</td><td>2</td>"}},
        {"equal files in both roots are still shown",
         {{"/s/a", "1", 1, 1}},
         {{"/m/a", "1", 1, 1}},
         Root("/s/", 5, 1),
         Root("/m/", 5, 1),
         true,
         true,
         "concordant: 1 dossier, 2 fichiers, 6 o",
         {"Fichiers directement à la racine"}},
        {"both empty: nothing to compare",
         {},
         {},
         Root("/s/"),
         Root("/m/"),
         false,
         false,
         "incident: rien à comparer, la source et le miroir sont vides",
         {}},
        {"a short total, with an odd name",
         {{"/s/a", "1", 1024, 1}},
         {{"/m/a", "1", 1024, 1}},
         Root("/s/", 0, 0, {{"/s/a/<x> & y", "dossier illisible : accès refusé (EACCES)"}}),
         Root("/m/"),
         false,
         false,
         "incident: 1 total incomplet (/s/a/<x> & y : dossier illisible : accès refusé (EACCES))",
         {"Totaux incomplets", "/s/a/&lt;x&gt; &amp; y", "accès refusé (EACCES)"}},
        // Before (or without) the pass that names entries, the digests alone decide.
        {"the same figures, another tree",
         {{"/s/a", "1", 1024, 1, FolderDigest{1, 2}}, {"/s/b", "1", 1024, 1, FolderDigest{3, 4}}},
         {{"/m/a", "1", 1024, 1, FolderDigest{1, 2}}, {"/m/b", "1", 1024, 1, FolderDigest{3, 5}}},
         Root("/s/"),
         Root("/m/"),
         true,
         false,
         "différent: 1 dossier sur 2 (b: noms, types ou tailles différents)",
         {}},
        {"a mirror folder that the source reached too",
         {{"/s/a", "1", 1024, 1, FolderDigest{1, 2}}},
         {{"/m/a", "1", 1024, 1, FolderDigest{1, 2}, true}},
         Root("/s/"),
         Root("/m/"),
         true,
         false,
         "différent: 1 dossier sur 1 (a: lien vers la source)",
         {}},
        {"other files of the same count and size in the roots",
         {},
         {},
         WithFiles(Root("/s/", 5000, 1), {7, 7}),
         WithFiles(Root("/m/", 5000, 1), {8, 8}),
         true,
         false,
         "différent: 0 dossiers sur 0 (fichiers à la racine: noms, types ou tailles différents)",
         {"Fichiers directement à la racine"}},
        {"totals that add up past 2^63 bytes",
         {{"/s/a", "1", INT64_MAX - 10, 1}, {"/s/b", "1", 11, 1}},
         {{"/m/a", "1", INT64_MAX - 10, 1}, {"/m/b", "1", 11, 1}},
         Root("/s/"),
         Root("/m/"),
         false,
         false,
         "incident: total trop grand : taille impossible à compter (EOVERFLOW)",
         {}},
        {"mirror root never listed",
         {{"/s/a", "1", 1024, 1}},
         {},
         Root("/s/"),
         RootSummary{},
         false,
         false,
         "incident: le miroir n'a pas pu être lu",
         {}},
    };
    // In the fourth case pairing yields four rows: a, b, c and d. Row a grows by 4096 - 2048 =
    // 2048 bytes ("+2 Kio") and one file. Rows b and c are absent from the mirror. Row d, present
    // only in the mirror, is left to "+1" once three pieces are named.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The same listings go both into the snapshot and into PairListings, so the verdict and
        // the notes read identical rows.
        const ScanResult snapshot{c.source, c.mirror, c.sourceRoot, c.mirrorRoot};
        const std::vector<ReportRow> rows = PairListings(c.source, c.mirror);
        const Verdict v = JudgeListings(rows, snapshot);
        EXPECT_EQ(v.complete, c.complete);
        EXPECT_EQ(v.concordant, c.concordant);
        EXPECT_EQ(v.line, c.line);
        const std::string notes = ReportNotesHtml(rows, snapshot);
        // A case with no expected pieces requires the notes to be empty altogether, so no section
        // may be added. Otherwise each piece must appear. The odd-name case shows that the notes
        // escape < > & in the name while the verdict line keeps it raw.
        EXPECT_EQ(notes.empty(), c.notes.empty()) << notes;
        for (const std::string& piece : c.notes)
            EXPECT_NE(notes.find(piece), std::string::npos) << piece << "\n" << notes;
    }
}

// The slice number counts from zero: Content(4, 30) prints "tranche 5 sur 30". Slice and overall
// figures are both set to 12 files and 4096 bytes, giving "12 fichiers sur 12, 4 Kio sur 4 Kio".
ContentResult Content(unsigned slice, unsigned slices, std::vector<std::string> differing,
                      std::vector<ContentProblem> unreadable = {}) {
    ContentResult c;
    c.slice = slice;
    c.slices = slices;
    c.differing = std::move(differing);
    c.unreadable = std::move(unreadable);
    c.sliceFiles = c.filesCompared = 12;
    c.sliceBytes = c.bytesCompared = 4096;
    return c;
}

// Sizes and names agree on both sides; only the content check can tell the trees apart.
TEST(Verdict, ContentCheckFindings) {
    // Figures and digests are equal on both sides, so only snapshot.content can make a row or the
    // line differ.
    const Listing source{{"/s/a", "1", 1024, 1, FolderDigest{1, 2}},
                         {"/s/photos", "1", 1024, 3, FolderDigest{3, 4}}};
    const Listing mirror{{"/m/a", "1", 1024, 1, FolderDigest{1, 2}},
                         {"/m/photos", "1", 1024, 3, FolderDigest{3, 4}}};
    const struct {
        const char* title;
        ContentResult content;
        bool complete, concordant;
        std::string line;
        std::vector<std::string> notes;
        std::vector<std::string> rowClasses;  // the class each table row gets, "" for none
    } cases[] = {
        {"every file of the slice identical",
         Content(4, 30, {}),
         true,
         true,
         "concordant: 2 dossiers, 4 fichiers, 2 Kio",
         {"(tranche 5 sur 30) : 12 fichiers sur 12, 4 Kio sur 4 Kio", "tous identiques"},
         {"", ""}},
        {"two files of one folder and one in the root differ",
         Content(0, 1, {"photos/2025/p1.jpg", "photos/p2.jpg", "top.txt"}),
         true,
         false,
         "différent: 1 dossier sur 2 (photos/2025/p1.jpg contenu différent; photos/p2.jpg "
         "contenu différent; racine: top.txt contenu différent)",
         {"tranche 1 sur 1", "photos/2025/p1.jpg</div></td><td>contenu différent"},
         {"", "ecart"}},
        {"a file read only in part",
         Content(0, 1, {}, {{"photos/p1.jpg", ContentSide::Mirror, ContentFault::ReadError, EIO}}),
         false,
         false,
         "incident: 1 fichier non comparé (photos/p1.jpg : illisible : erreur d'entrée-sortie "
         "(EIO))",
         {"photos/p1.jpg (miroir)", "erreur d&#39;entrée-sortie"},
         {"", "inconnu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ScanResult snapshot{source, mirror, Root("/s/"), Root("/m/")};
        snapshot.content = c.content;
        const std::vector<ReportRow> rows = PairListings(source, mirror);
        const Verdict v = JudgeListings(rows, snapshot);
        EXPECT_EQ(v.complete, c.complete);
        EXPECT_EQ(v.concordant, c.concordant);
        EXPECT_EQ(v.line, c.line);
        const std::string notes = ReportNotesHtml(rows, snapshot);
        for (const std::string& piece : c.notes)
            EXPECT_NE(notes.find(piece), std::string::npos) << piece << "\n" << notes;
        // The rows come out as a then photos, so each case lists two classes. A differing file
        // under photos marks only that row "ecart", and an unreadable one marks it "inconnu". A
        // file with no folder part, such as top.txt, is named under "racine" in the line without
        // counting as a differing folder ("1 dossier sur 2").
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string html = ReportRowHtml(rows[i], snapshot);
            // For an empty expected class the check is that the literal attribute class="" is
            // absent.
            const std::string mark = "class=\"" + c.rowClasses[i] + "\"";
            EXPECT_EQ(html.find(mark) != std::string::npos, !c.rowClasses[i].empty()) << html;
        }
    }
}

// However many differences of one kind come first, each kind present is named before "+N" (in
// their order), and
// a folder that only its contents set apart counts among the differing ones.
TEST(Verdict, EveryKindIsNamedBeforeTheRestIsCounted) {
    // Folders a to d are absent from the mirror. photos agrees in figures and digest, and differs
    // only through the content finding photos/p.jpg.
    const Listing source{{"/s/a", "1", 1024, 1, FolderDigest{1, 2}},
                         {"/s/b", "1", 1024, 1, FolderDigest{1, 3}},
                         {"/s/c", "1", 1024, 1, FolderDigest{1, 4}},
                         {"/s/d", "1", 1024, 1, FolderDigest{1, 5}},
                         {"/s/photos", "1", 1024, 3, FolderDigest{3, 4}}};
    const Listing mirror{{"/m/photos", "1", 1024, 3, FolderDigest{3, 4}}};
    ScanResult snapshot{source, mirror, Root("/s/"), Root("/m/")};
    snapshot.content = Content(0, 1, {"photos/p.jpg"});
    const Verdict v = JudgeListings(PairListings(source, mirror), snapshot);
    // The line names three pieces; the two absent folders come first and the content kind still
    // gets its place before "+2" counts c and d.
    EXPECT_EQ(v.line,
              "différent: 5 dossiers sur 5 (a: absent du miroir; b: absent du miroir; "
              "photos/p.jpg contenu différent; +2)");
    // photos counts among the differing folders: 4 absent + 1 set apart by content = 5.
    EXPECT_EQ(v.differingFolders, 5);
}

TEST(Verdict, HumanSizes) {
    // 1023 stays in bytes; 1536 / 1024 = 1.5 is written with a decimal comma; 1288490189 / 2^30 ≈
    // 1.2 gives "1,2 Gio". INT64_MIN is -2^63 = -8 · 2^60 bytes, so "-8 Eio", which shows the
    // negative extreme is handled without overflow.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 o"},        {1023, "1023 o"},        {1024, "1 Kio"},       {1536, "1,5 Kio"},
        {-2048, "-2 Kio"}, {1288490189, "1,2 Gio"}, {INT64_MIN, "-8 Eio"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(HumanSize(bytes), text) << bytes;
}

// A few dates are named like any other difference; a copy that kept none is said once, with
// the setting to change, instead of file by file.
TEST(Verdict, DatesAreSaidOnceOnlyWhenThereAreMoreThanTheLineNames) {
    const Listing source{{"/s/docs", "1", 1024, 4, FolderDigest{1, 2}}};
    const Listing mirror{{"/m/docs", "1", 1024, 4, FolderDigest{1, 3}}};
    // With counts 1 and 3 every date difference is named in the line. With 4, more than the line
    // names, the single "seules les dates diffèrent" phrase appears with ": 4 fichiers ou liens,
    // p. ex. ". In every case docs/f0 is still named.
    for (const int count : {1, 3, 4}) {
        SCOPED_TRACE(count);
        RowLocalisation where{"/s/docs", "/m/docs"};
        for (int i = 0; i < count; ++i) {
            LocalDifference d{"f" + std::to_string(i), DifferenceKind::DateDiffers};
            // Each difference carries a mirror time; the check reads the line only up to "(source
            // ".
            d.mirrorTime = 1'000'000'000'000'000'000;
            where.differences.push_back(d);
        }
        where.dates = count;
        ScanResult snapshot{source, mirror, Root("/s/"), Root("/m/")};
        // The localisation is made for /s/docs and /m/docs, the only row. The digests {1, 2}
        // against {1, 3} already make that row differ.
        snapshot.localisations = {where};
        const Verdict v = JudgeListings(PairListings(source, mirror), snapshot);
        EXPECT_FALSE(v.concordant);
        const bool once = v.line.find("seules les dates diffèrent") != std::string::npos;
        EXPECT_EQ(once, count > 3) << v.line;
        if (once) {
            EXPECT_NE(v.line.find(": 4 fichiers ou liens, p. ex. "), std::string::npos);
        }
        EXPECT_NE(v.line.find("docs/f0 date différente (source "), std::string::npos) << v.line;
    }
}

// A row's localisation is the one made for both its folders: not one sharing only a prefix
// or one side, nor the roots' own files.
TEST(Verdict, LocalisationsAreFoundByBothFolders) {
    const auto place = [](std::string source, std::string mirror, std::int64_t more,
                          bool roots = false) {
        RowLocalisation l{std::move(source), std::move(mirror)};
        l.more = more;
        l.roots = roots;
        return l;
    };
    // The lookup table holds the pair /s/ab twice (more 1 then 4), an entry sharing only the
    // source /s/a, names that contain a newline, and a roots entry for the roots' own files.
    const std::vector<RowLocalisation> all = {
        place("/s/ab", "/m/ab", 1), place("/s/a", "/m/other", 2), place("/s/a\nb", "/m/a\nb", 3),
        place("/s/ab", "/m/ab", 4), place("/s/", "/m/", 5, true),
    };
    const LocalisationLookup lookup(all);
    const auto row = [](std::string source, std::string mirror) {
        ReportRow r;
        r.sourceText = std::move(source);
        r.mirrorText = std::move(mirror);
        return r;
    };
    // -1 stands for no localisation found. /s/a with /m/a matches only one side of a stored pair;
    // /s/a with /m/ab shares only a prefix; the roots pair matches just the roots entry, which
    // rows must not get. The names with a newline are matched whole.
    const std::pair<ReportRow, std::int64_t> cases[] = {
        {row("/s/ab", "/m/ab"), 1},  // the first made for the pair
        {row("/s/a", "/m/a"), -1},      {row("/s/a", "/m/ab"), -1},
        {row("/s/a\nb", "/m/a\nb"), 3}, {row("/s/", "/m/"), -1},
    };
    for (const auto& [r, more] : cases) {
        const RowLocalisation* found = lookup.Of(r);
        EXPECT_EQ(found == nullptr ? -1 : found->more, more)
            << r.sourceText << " | " << r.mirrorText;
    }
    // A lookup built from an empty list finds nothing.
    EXPECT_EQ(LocalisationLookup({}).Of(row("/s/ab", "/m/ab")), nullptr);
}

}  // namespace
}  // namespace sylke
