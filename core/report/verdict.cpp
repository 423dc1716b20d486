/*
 * Judges the two listings into one Verdict. It gives an incident line when a root was not listed
 * or a total is short. Otherwise it gathers a tally row by row, then over the files directly in
 * the roots and the content check, and words it as a concordant or différent line. Helpers put
 * sizes, times, rights, kinds and single differences into French words. DescribeRowDifferences
 * pairs the listings again and searches the localisations to give one folder's differences in full
 * for a person.
 */
#include "core/report/verdict.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>

#include "core/error_text.h"
#include "core/report/localisation_lookup.h"
#include "text/text.h"

namespace sylke {

namespace {

// How many differing rows the line names before it only counts the rest.
constexpr std::size_t kNamedDifferences = 3;

// Digits are grouped, and the singular is chosen only for 1 and -1, so zero takes the plural: "0
// fichiers".
std::string Plural(std::int64_t n, const char* one, const char* many) {
    return GroupDigits(std::to_string(n)) + " " + (n == 1 || n == -1 ? one : many);
}

// "+2 Kio", "-500 o".
std::string SignedSize(std::int64_t diff) {
    // HumanSize writes the minus of a negative value, so only a positive difference needs its
    // plus; zero stays unsigned, "0 o".
    std::string text;
    if (diff > 0) text += '+';
    text += HumanSize(diff);
    return text;
}

// What differs in one pair: "-2 Kio, 3 fichiers manquants".
std::string PairDifference(std::int64_t sourceBytes, std::int64_t sourceFiles,
                           std::int64_t mirrorBytes, std::int64_t mirrorFiles) {
    // Bytes come first, then the file count, joined by a comma. An equal pair gives an empty
    // string, which callers test before falling back on other wording. For example, a source of 10
    // files and a mirror of 7 gives a diff of -3, "3 fichiers manquants".
    std::string text;
    if (mirrorBytes != sourceBytes) {
        const std::int64_t diff = mirrorBytes - sourceBytes;
        text += SignedSize(diff);
    }
    if (mirrorFiles != sourceFiles) {
        if (!text.empty()) text += ", ";
        const std::int64_t diff = mirrorFiles - sourceFiles;
        text += diff < 0 ? Plural(-diff, "fichier manquant", "fichiers manquants")
                         : Plural(diff, "fichier en trop", "fichiers en trop");
    }
    return text;
}

}  // namespace

std::string TimeText(std::int64_t ns, std::int64_t other) {
    const std::int64_t billion = 1'000'000'000;
    // Division truncates toward zero, so a negative remainder is moved into the previous second:
    // -1 ns becomes second -1 with fraction 999999999.
    std::int64_t seconds = ns / billion;
    std::int64_t fraction = ns % billion;
    if (fraction < 0) {
        fraction += billion;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Stays "?" when localtime_r cannot convert the second.
    char text[64] = "?";
    if (::localtime_r(&t, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::string out = text;
    // Two times within one second are told apart by their fractions.
    const std::int64_t otherSeconds = other / billion - (other % billion < 0 ? 1 : 0);
    if (otherSeconds == seconds && other != ns) {
        char digits[16];
        std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
        out += digits;
    }
    return out;
}

std::string RightsText(std::uint32_t mode, std::uint32_t uid, std::uint32_t gid) {
    char text[64];
    // Only the low twelve bits, for permissions, setuid, setgid and sticky, are printed; any
    // file-type bits above them are dropped.
    std::snprintf(text, sizeof text, "%04o %u:%u", mode & 07777u, uid, gid);
    return text;
}

const char* KindWord(EntryKind kind) {
    switch (kind) {
        case EntryKind::Folder:
            return "dossier";
        case EntryKind::File:
            return "fichier";
        case EntryKind::Link:
            return "lien";
        case EntryKind::Other:
            return "fichier spécial";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::string DescribeDifference(const LocalDifference& d) {
    switch (d.kind) {
        case DifferenceKind::SourceOnly:
            return "absent du miroir";
        case DifferenceKind::MirrorOnly:
            return "absent de la source";
        case DifferenceKind::SizeDiffers: {
            // The size is mirror minus source, so a smaller mirror reads negative: 1000 against
            // 1500 gives "taille différente (-500 o)".
            const std::int64_t diff = d.mirrorBytes - d.sourceBytes;
            std::string text = "taille différente (";
            text += SignedSize(diff);
            text += ')';
            return text;
        }
        case DifferenceKind::KindDiffers:
            return std::string(KindWord(d.sourceKind)) + " dans la source, " +
                   KindWord(d.mirrorKind) + " dans le miroir";
        case DifferenceKind::Unreadable:
            return "illisible (" + d.reason + ")";
        case DifferenceKind::SharedWithSource:
            return "lien vers la source : le même dossier des deux côtés, pas une copie";
        case DifferenceKind::DateDiffers:
            // Each time is given the other as its neighbour, so both show their fractions when
            // they fall in the same second.
            return "date différente (source " + TimeText(d.sourceTime, d.mirrorTime) + ", miroir " +
                   TimeText(d.mirrorTime, d.sourceTime) + ")";
        case DifferenceKind::LinkDiffers:
            return "lien différent (source -> " + d.sourceTarget + ", miroir -> " + d.mirrorTarget +
                   ")";
        case DifferenceKind::RightsDiffer:
            return "droits différents (source " +
                   RightsText(d.sourceMode, d.sourceUid, d.sourceGid) + ", miroir " +
                   RightsText(d.mirrorMode, d.mirrorUid, d.mirrorGid) + ")";
        case DifferenceKind::SameFileAsSource:
            return "même fichier que la source : pas une copie";
    }
    return {};
}

namespace {

// The first localisation marked as the roots', or null when there is none.
const RowLocalisation* RootsLocalisation(const ScanResult& s) {
    for (const RowLocalisation& l : s.localisations)
        if (l.roots) return &l;
    return nullptr;
}

// "photos/2026/a.jpg absent du miroir", or for the row's folder itself "photos: ...".
std::string NamedDifference(const std::string& folder, const LocalDifference& d) {
    // An empty path stands for the row's folder itself.
    if (d.path.empty()) return folder + ": " + DescribeDifference(d);
    return folder + "/" + d.path + " " + DescribeDifference(d);
}

// The kinds of difference a verdict line names at least one of before it only counts.
enum DifferenceClass { Absent, Size, Date, Link, Content, Other };

// Kind, unreadable, rights, shared and same-file differences all fall into Other. Content is never
// returned here; only TallyContent adds it.
DifferenceClass ClassOf(const LocalDifference& d) {
    switch (d.kind) {
        case DifferenceKind::SourceOnly:
        case DifferenceKind::MirrorOnly:
            return Absent;
        case DifferenceKind::SizeDiffers:
            return Size;
        case DifferenceKind::DateDiffers:
            return Date;
        case DifferenceKind::LinkDiffers:
            return Link;
        default:
            return Other;
    }
}

// Items stay in the order the tally adds them: rows in their order, then the roots, then the
// content check.
struct NamedDifferences {
    struct Item {
        DifferenceClass kind;
        std::string text;
    };
    std::vector<Item> items;
    void Add(DifferenceClass kind, std::string text) { items.push_back({kind, std::move(text)}); }

    // At most `most` texts, in their order, but the first of each kind present comes before
    // any second of another: a content difference cannot hide behind three missing files.
    std::vector<std::string> Named(std::size_t most) const {
        // The first pass takes the first item of each class whatever `most` is, so up to six may
        // be taken. The second pass fills any room left in item order. For Absent, Absent, Absent,
        // Content with most 3, it takes 0 and 3, then 1.
        std::vector<bool> taken(items.size());
        std::vector<bool> seen(Other + 1);
        std::size_t count = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (seen[items[i].kind]) continue;
            seen[items[i].kind] = true;
            taken[i] = true;
            ++count;
        }
        for (std::size_t i = 0; i < items.size() && count < most; ++i)
            if (!taken[i]) {
                taken[i] = true;
                ++count;
            }
        std::vector<std::string> out;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (taken[i]) out.push_back(items[i].text);
        return out;
    }
};

// Causes are checked in this order: the mirror being the source, each root not listed, short
// totals, then content files not read. In JudgeListings the last line is reached only when both
// roots were listed but nothing was found to compare.
std::string Incident(const ScanResult& s) {
    if (s.mirrorRoot.sameAsSource)
        return "incident: le miroir est le dossier source lui-même : " + s.mirrorRoot.path;
    if (!s.sourceRoot.listed) return "incident: la source n'a pas pu être lue";
    if (!s.mirrorRoot.listed) return "incident: le miroir n'a pas pu être lu";
    const std::size_t shortCount =
        s.sourceRoot.shortTotals.size() + s.mirrorRoot.shortTotals.size();
    if (shortCount > 0) {
        // The quoted short total is the source's first when it has any, else the mirror's; the
        // count covers both sides.
        const ShortTotal& first = !s.sourceRoot.shortTotals.empty() ? s.sourceRoot.shortTotals[0]
                                                                    : s.mirrorRoot.shortTotals[0];
        return "incident: " +
               Plural(static_cast<std::int64_t>(shortCount), "total incomplet",
                      "totaux incomplets") +
               " (" + first.path + " : " + first.reason + ")";
    }
    if (s.content && !s.content->unreadable.empty()) {
        const ContentProblem& first = s.content->unreadable.front();
        return "incident: " +
               Plural(static_cast<std::int64_t>(s.content->unreadable.size()),
                      "fichier non comparé", "fichiers non comparés") +
               " (" + first.path + " : " + FaultText(first) + ")";
    }
    return "incident: rien à comparer, la source et le miroir sont vides";
}

// What sets the two trees apart, gathered row by row before it is worded.
struct DifferenceTally {
    NamedDifferences differences;
    // The localisations' counts of differences beyond those they wrote out.
    std::int64_t unnamed = 0;  // differences known but not written out
    std::size_t differingRows = 0;
    // Top folder names of paired rows whose trees match, so that a content difference below one
    // can count its row exactly once.
    std::set<std::string, std::less<>> sameTrees;  // rows that only their contents may set apart
    // A copy that kept no dates differs in every file: said once, not file by file.
    bool onlyDates = true;
    // Date differences summed over the rows and roots whose localisation held dates alone.
    std::int64_t dates = 0;
};

// What a paired row whose trees differ is said to differ by, when no pass named it.
std::string PairedRowDifference(const ReportRow& row) {
    std::string what =
        PairDifference(row.sourceBytes, row.sourceFiles, row.mirrorBytes, row.mirrorFiles);
    if (what.empty() && row.mirrorShared) what = "lien vers la source";
    if (what.empty() && row.mirrorHoldsSourceFiles)
        what = "même fichier que la source : pas une copie";
    if (what.empty() && row.difference != "0") what = "écart " + row.difference + " Ko";
    if (what.empty()) what = "noms, types ou tailles différents";
    return what;
}

// Unfollowed links and one-sided rows count as differing and clear onlyDates before any tree
// comparison. A paired row with a matching tree is only noted, since the content check may still
// set it apart.
void TallyRow(const ReportRow& row, const LocalisationLookup& places, DifferenceTally& tally) {
    if (row.HasUnfollowedLink()) {
        tally.onlyDates = false;
        ++tally.differingRows;
        // A mirror-only row takes its name from the mirror side.
        const std::string& name = row.kind == RowKind::MirrorOnly ? row.mirrorText : row.sourceText;
        tally.differences.Add(Other, LastPathPart(name) + ": " + UnfollowedLinkText(row));
        return;
    }
    if (row.kind != RowKind::Paired) {
        tally.onlyDates = false;
        ++tally.differingRows;
        tally.differences.Add(Absent, row.kind == RowKind::SourceOnly
                                          ? LastPathPart(row.sourceText) + ": absent du miroir"
                                          : LastPathPart(row.mirrorText) + ": absent de la source");
        return;
    }
    if (row.SameTree()) {
        tally.sameTrees.insert(LastPathPart(row.sourceText));
        return;
    }
    ++tally.differingRows;
    // Where the pass found them, the differences themselves are named.
    const RowLocalisation* where = places.Of(row);
    // A row keeps the dates-only case only when its localisation holds dates alone. A row with no
    // localisation clears it, since nothing shows that only dates differ.
    if (where != nullptr && where->OnlyDates())
        tally.dates += where->dates;
    else
        tally.onlyDates = false;
    if (where != nullptr && !where->differences.empty()) {
        for (const LocalDifference& d : where->differences)
            tally.differences.Add(ClassOf(d), NamedDifference(LastPathPart(row.sourceText), d));
        tally.unnamed += where->more;
        return;
    }
    // The row differs by its tree, but no pass named where.
    tally.differences.Add(Other, LastPathPart(row.sourceText) + ": " + PairedRowDifference(row));
}

// The files directly in the two roots, which no row holds.
void TallyRoots(const ScanResult& s, DifferenceTally& tally) {
    // The roots differ when their file count, bytes or digest differ, or when the mirror holds the
    // source's own files. Equal roots add nothing and leave onlyDates as it was.
    const RootSummary& src = s.sourceRoot;
    const RootSummary& mir = s.mirrorRoot;
    const bool rootsDiffer = src.files != mir.files || src.fileBytes != mir.fileBytes ||
                             src.filesDigest != mir.filesDigest || mir.holdsSourceFiles;
    if (!rootsDiffer) return;
    const RowLocalisation* roots = RootsLocalisation(s);
    if (roots != nullptr && roots->OnlyDates())
        tally.dates += roots->dates;
    else
        tally.onlyDates = false;
    if (roots != nullptr && !roots->differences.empty()) {
        for (const LocalDifference& d : roots->differences)
            tally.differences.Add(ClassOf(d), "racine: " + d.path + " " + DescribeDifference(d));
        tally.unnamed += roots->more;
        return;
    }
    std::string what = PairDifference(src.fileBytes, src.files, mir.fileBytes, mir.files);
    if (what.empty()) what = "noms, types ou tailles différents";
    tally.differences.Add(Other, "fichiers à la racine: " + what);
}

// Any content difference clears onlyDates. A file directly in a root belongs to no row, so it is
// named but adds to no row count.
void TallyContent(const ContentResult& content, DifferenceTally& tally) {
    if (!content.differing.empty()) tally.onlyDates = false;
    for (const std::string& path : content.differing) {
        const std::string_view top = TopFolderOf(path);
        if (top.empty()) {
            tally.differences.Add(Content, "racine: " + path + " contenu différent");
            continue;
        }
        tally.differences.Add(Content, path + " contenu différent");
        // A row counts once, however many of its files differ.
        if (const auto row = tally.sameTrees.find(top); row != tally.sameTrees.end()) {
            ++tally.differingRows;
            tally.sameTrees.erase(row);
        }
    }
}

// "différent: N dossiers sur M (...)": the first differences named, or the dates alone.
std::string DifferentLine(const DifferenceTally& tally, std::size_t rows) {
    // `rows` is the total number of rows, so the head reads, for example, "différent: 2 dossiers
    // sur 14 (".
    std::string line = "différent: " + std::to_string(tally.differingRows) + " " +
                       (tally.differingRows == 1 ? "dossier" : "dossiers") + " sur " +
                       std::to_string(rows) + " (";
    // A few dates are named like any other difference; more, from a copy that kept none, are
    // said once.
    if (tally.onlyDates && tally.dates > static_cast<std::int64_t>(kNamedDifferences))
        return line + "seules les dates diffèrent : " +
               Plural(tally.dates, "fichier ou lien", "fichiers ou liens") + ", p. ex. " +
               tally.differences.items.front().text +
               " ; une copie qui ne garde pas les dates ? ecart_dates= ou dates=non dans "
               "sylke.ini)";
    // With dates alone numbering three or fewer, or mixed with anything else, the named texts are
    // listed, separated by semicolons.
    const std::vector<std::string> named = tally.differences.Named(kNamedDifferences);
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i > 0) line += "; ";
        line += named[i];
    }
    // The rest is the items that Named left out plus the unnamed ones. For example, 7 items with 3
    // named and 5 unnamed gives "; +9".
    const std::int64_t rest =
        static_cast<std::int64_t>(tally.differences.items.size() - named.size()) + tally.unnamed;
    if (rest > 0) line += "; +" + std::to_string(rest);
    return line + ")";
}

}  // namespace

// Below 1024 bytes the exact count is given with "o". Above, the value is divided by 1024 until it
// is under 1024 or at Eio, then printed with one decimal, a trailing ",0" dropped and the dot made
// a comma. For example, 1536 gives "1,5 Kio" and 2048 gives "2 Kio".
std::string HumanSize(std::int64_t bytes) {
    static constexpr const char* kUnits[] = {"Kio", "Mio", "Gio", "Tio", "Pio", "Eio"};
    const bool negative = bytes < 0;
    // The magnitude of INT64_MIN fits unsigned.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1024) return sign + std::to_string(magnitude) + " o";
    double value = static_cast<double>(magnitude) / 1024;
    std::size_t unit = 0;
    // Eio is the last unit, and an int64 magnitude never needs more.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string number = text;
    if (number.ends_with(".0")) number.resize(number.size() - 2);
    if (const std::size_t dot = number.find('.'); dot != std::string::npos) number[dot] = ',';
    return sign + number + " " + kUnits[unit];
}

// Incomplete listings stop at an incident line before any tally. Otherwise every row is tallied
// while the source totals are summed, then the roots and the content check join the tally. The
// result is concordant only when no difference was added and none was left unnamed.
Verdict JudgeListings(const std::vector<ReportRow>& rows, const ScanResult& s) {
    Verdict v;
    const RootSummary& src = s.sourceRoot;
    const RootSummary& mir = s.mirrorRoot;
    // At least one row or one root file on either side is needed; two empty roots are not
    // comparable and lead to an incident.
    const bool anything = !rows.empty() || src.files > 0 || mir.files > 0;
    v.comparable = src.listed && mir.listed && anything;
    // A file of the content check's slice that could not be read to its end is a short total.
    v.complete = v.comparable && src.shortTotals.empty() && mir.shortTotals.empty() &&
                 (!s.content || s.content->unreadable.empty());
    if (!v.complete) {
        v.line = Incident(s);
        return v;
    }

    DifferenceTally tally;
    // The totals start from the files directly in the source root, which no row holds.
    std::int64_t files = src.files;
    std::int64_t bytes = src.fileBytes;
    bool overflowed = false;
    const LocalisationLookup places(s.localisations);
    for (const ReportRow& row : rows) {
        // The builtin stores the wrapped sum and returns true on overflow. The flag stays set, so
        // the loop goes on tallying and the overflow is reported once it ends.
        overflowed |= __builtin_add_overflow(files, row.sourceFiles, &files);
        overflowed |= __builtin_add_overflow(bytes, row.sourceBytes, &bytes);
        TallyRow(row, places, tally);
    }
    TallyRoots(s, tally);
    if (s.content) TallyContent(*s.content, tally);
    // Past 2^63 bytes a total cannot be held: said short, never wrapped.
    if (overflowed) {
        v.complete = false;
        v.line = "incident: total trop grand : " + ErrorText(EOVERFLOW);
        return v;
    }

    v.differingFolders = static_cast<std::int64_t>(tally.differingRows);
    v.concordant = tally.differences.items.empty() && tally.unnamed == 0;
    v.line = v.concordant
                 ? "concordant: " +
                       Plural(static_cast<std::int64_t>(rows.size()), "dossier", "dossiers") +
                       ", " + Plural(files, "fichier", "fichiers") + ", " + HumanSize(bytes)
                 : DifferentLine(tally, rows.size());
    return v;
}

// Pairs both listings again and answers for the first row whose source or mirror text equals
// rowPath; it returns an empty string when none does. One-sided and unfollowed-link rows get one
// sentence. Otherwise it writes both paths, the figures when no localisation exists, each
// localised entry, each content-differing file, the count of the rest, and whether the search
// stopped.
std::string DescribeRowDifferences(const ScanResult& s, const std::string& rowPath) {
    const auto bytesText = [](std::int64_t n) { return Plural(n, "octet", "octets"); };
    // Each entry as the report gives it: both sides' facts, not only what sets them apart.
    const auto entry = [&bytesText](const LocalDifference& d) {
        // An entry for the row's folder itself shows as ".".
        std::string line = (d.path.empty() ? std::string(".") : d.path) + " : ";
        switch (d.kind) {
            case DifferenceKind::SizeDiffers:
                return line + "taille différente (source " + bytesText(d.sourceBytes) +
                       ", miroir " + bytesText(d.mirrorBytes) + ")";
            case DifferenceKind::SourceOnly:
                return line + DescribeDifference(d) + " (" + bytesText(d.sourceBytes) + ")";
            case DifferenceKind::MirrorOnly:
                return line + DescribeDifference(d) + " (" + bytesText(d.mirrorBytes) + ")";
            case DifferenceKind::KindDiffers:
                return line + KindWord(d.sourceKind) + " dans la source (" +
                       bytesText(d.sourceBytes) + "), " + KindWord(d.mirrorKind) +
                       " dans le miroir (" + bytesText(d.mirrorBytes) + ")";
            default:
                return line + DescribeDifference(d);
        }
    };
    for (const ReportRow& row : PairListings(s.source, s.mirror)) {
        if (row.sourceText != rowPath && row.mirrorText != rowPath) continue;
        if (row.kind == RowKind::SourceOnly) return "Absent du miroir.\n";
        if (row.kind == RowKind::MirrorOnly) return "Absent de la source.\n";
        if (row.HasUnfollowedLink()) return UnfollowedLinkText(row) + ".\n";
        // The content check's files below this folder, relative to it.
        std::vector<std::string> contents;
        const std::string folder = LastPathPart(row.sourceText);
        if (s.content)
            for (const std::string& path : s.content->differing)
                if (TopFolderOf(path) == folder) contents.push_back(path.substr(folder.size() + 1));
        // A matching tree with no differing content reports no gap, with the source's figures for
        // both sides.
        if (row.SameTree() && contents.empty())
            return "Aucun écart : " + Plural(row.sourceFiles, "fichier", "fichiers") + ", " +
                   bytesText(row.sourceBytes) + " des deux côtés.\n";
        std::string text = "Source : " + row.sourceText + "\nMiroir : " + row.mirrorText + "\n";
        // One row: a plain search, no lookup to build.
        const auto found = std::find_if(
            s.localisations.begin(), s.localisations.end(), [&](const RowLocalisation& l) {
                // Root localisations are skipped, and a row's localisation must match both its
                // paths.
                return !l.roots && l.sourcePath == row.sourceText && l.mirrorPath == row.mirrorText;
            });
        const RowLocalisation* where = found == s.localisations.end() ? nullptr : &*found;
        // Figures are given only when no pass localised the row and its trees differ. A same-tree
        // row that reaches here differs only by its contents.
        if (where == nullptr && !row.SameTree())
            text +=
                PairDifference(row.sourceBytes, row.sourceFiles, row.mirrorBytes, row.mirrorFiles) +
                " (source " + bytesText(row.sourceBytes) + ", miroir " +
                bytesText(row.mirrorBytes) + ")\n";
        text += "\n";
        if (where != nullptr)
            for (const LocalDifference& d : where->differences) text += entry(d) + "\n";
        for (const std::string& path : contents)
            text += path + " : contenu différent (" + SliceText(*s.content) + ")\n";
        // The localisation's count of differences beyond those it wrote out.
        if (where != nullptr && where->more > 0)
            text += "... et " + Plural(where->more, "autre écart", "autres écarts") + "\n";
        if (where != nullptr && where->unfinished) text += "Recherche arrêtée avant la fin.\n";
        return text;
    }
    return {};
}

}  // namespace sylke
