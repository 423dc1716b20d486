#include "core/run_memory.h"

#include <map>

#include "core/html_text.h"
#include "core/text.h"

namespace sylke {
namespace {

// Beyond this many folders the section lists only those that changed: a report is read.
constexpr std::size_t kAllFoldersUpTo = 200;

// Totals are held in 64 bits; a sum that could not be is pinned to the largest figure, which
// only a run that already said "taille impossible à compter" can reach.
std::int64_t Add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

// The digest as the history stores it: its 16 bytes, low half first, little-endian.
std::string DigestBytes(const FolderDigest& digest) {
    std::string bytes(16, '\0');
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((digest.low >> (8 * i)) & 0xFF);
        bytes[8 + i] = static_cast<char>((digest.high >> (8 * i)) & 0xFF);
    }
    return bytes;
}

void FillSide(const Listing& rows, const RootSummary& root, std::vector<FolderFigures>& figures,
              std::int64_t& bytes, std::int64_t& files) {
    figures.push_back({"", root.fileBytes, root.files, DigestBytes(root.filesDigest)});
    bytes = root.fileBytes;
    files = root.files;
    for (const ListingRow& row : rows) {
        figures.push_back({LastPathPart(row.path), row.bytes, row.files, DigestBytes(row.digest)});
        bytes = Add(bytes, row.bytes);
        files = Add(files, row.files);
    }
}

std::string Count(std::int64_t n) { return GroupDigits(std::to_string(n)); }

std::string Cell(std::string_view text, bool left = false) {
    return left ? "<td><div align=left>" + HtmlEscape(text) + "</div></td>"
                : "<td>" + HtmlEscape(text) + "</td>";
}

}  // namespace

RunRecord RecordOfScan(const ListingSnapshot& listings) {
    RunRecord run;
    FillSide(listings.source, listings.sourceRoot, run.source, run.sourceBytes, run.sourceFiles);
    FillSide(listings.mirror, listings.mirrorRoot, run.mirror, run.mirrorBytes, run.mirrorFiles);
    return run;
}

RunRecall Recall(RunHistory* history, const RunRecord& now, int shrinkPercent,
                 std::string& trouble) {
    RunRecall recall;
    if (history == nullptr) return recall;
    RunHistory::Previous previous = history->LastCompleteRun();
    if (!previous.error.empty()) {
        trouble = previous.error;
        return recall;
    }
    if (!previous.run) return recall;
    recall.falls = FindShrinkage(*previous.run, now, shrinkPercent);
    recall.alarm = DescribeShrinkage(recall.falls);
    recall.sinceLastHtml = SinceLastCheckHtml(*previous.run, now);
    recall.previous = std::move(previous.run);
    return recall;
}

std::string SinceLastCheckHtml(const RunRecord& before, const RunRecord& now) {
    struct Pair {
        const FolderFigures* then = nullptr;
        const FolderFigures* now = nullptr;
    };
    std::map<std::string, Pair> folders;
    for (const FolderFigures& f : before.source) folders[f.name].then = &f;
    for (const FolderFigures& f : now.source) folders[f.name].now = &f;

    const bool all = folders.size() <= kAllFoldersUpTo;
    std::string rows;
    std::size_t left = 0;
    const auto row = [](std::string_view name, std::int64_t bytesThen, std::int64_t bytesNow,
                        std::int64_t filesThen, std::int64_t filesNow, bool present) {
        return "<tr height=20>" + Cell(name, true) + Cell(Count(bytesThen)) +
               Cell(present ? Count(bytesNow) : std::string("absent")) + Cell(Count(filesThen)) +
               Cell(present ? Count(filesNow) : std::string("absent")) + "</tr>\n";
    };
    for (const auto& [name, pair] : folders) {
        const FolderFigures none{};
        const FolderFigures& then = pair.then ? *pair.then : none;
        const FolderFigures& current = pair.now ? *pair.now : none;
        if (!all && then.bytes == current.bytes && then.files == current.files && pair.then &&
            pair.now) {
            ++left;
            continue;
        }
        if (name.empty() && then.files == 0 && current.files == 0) continue;
        rows += row(name.empty() ? std::string("(fichiers à la racine)") : name, then.bytes,
                    current.bytes, then.files, current.files, pair.now != nullptr);
    }
    rows += row("Total", before.sourceBytes, now.sourceBytes, before.sourceFiles,
                now.sourceFiles, true);
    std::string html = "<br><br><b>Depuis la dernière vérification (" +
                       FormatLocalTime(static_cast<std::time_t>(before.time), "%d/%m/%Y %H:%M") +
                       "), côté source</b><table class=\"sylke\" width=\"800\">"
                       "<tr height=30><th><b>Dossier</b></th><th>Octets alors</th>"
                       "<th>Octets maintenant</th><th>Fichiers alors</th>"
                       "<th>Fichiers maintenant</th></tr>\n" +
                       rows + "</table>";
    if (left > 0) html += "<br>" + Count(static_cast<std::int64_t>(left)) + " dossiers inchangés";
    return html;
}

}  // namespace sylke
