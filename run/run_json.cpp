/*
 * Builds the run's JSON summary as one text, field by field, in a fixed order: time, roots, status
 * and verdict, troubles, root figures, folders, differences, short totals and content. Every
 * string goes through Quote, which keeps valid UTF-8, escapes controls and turns stray bytes into
 * U+FFFD. Name adds a hex copy of any name that is not UTF-8, so a script can recover its exact
 * bytes. Items lays out each array, and the helpers append straight into the caller's string.
 */
#include "run/run_json.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "core/report/localisation_lookup.h"
#include "text/text.h"

namespace sylke {

namespace {

// The length of the well-formed UTF-8 sequence at `s[i]`, or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    // Decodes the code point while checking the continuation bytes, then refuses overlong forms,
    // surrogates and values past U+10FFFF. Example: C0 AF decodes to 0x2F, below kLeast[2] = 0x80,
    // so it gives 0. Precondition: i < s.size().
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0)
        n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
        n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
        n = 4, cp = c & 0x07;
    else
        return 0;
    // A sequence cut off by the end of s is not well-formed.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by sequence length: the least code point that length may encode.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// True for an empty view; false at the first byte that starts no well-formed sequence.
bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// A JSON string: control characters escaped, a byte that is no part of UTF-8 as U+FFFD.
std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8Length(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Only single-byte characters are escaped; multi-byte sequences are copied untouched.
        if (n == 1 && (c < 0x20 || c == 0x7F || c == '"' || c == '\\')) {
            if (c == '"')
                out += "\\\"";
            else if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            }
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out + "\"";
}

// Two lowercase hex digits per byte, high nibble first: bytes FF 41 give ff41.
std::string Hex(std::string_view s) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// "key": "name", and "key_hex" beside it when the name is not UTF-8.
std::string Name(std::string_view key, std::string_view name) {
    std::string out = Quote(key) + ": " + Quote(name);
    if (!IsUtf8(name)) out += ", " + Quote(std::string(key) + "_hex") + ": \"" + Hex(name) + "\"";
    return out;
}

std::string Figures(std::int64_t bytes, std::int64_t files) {
    return "{\"bytes\": " + std::to_string(bytes) + ", \"files\": " + std::to_string(files) + "}";
}

// French names of the difference kinds as written in the JSON; a value outside the enum gives an
// empty string.
const char* KindName(DifferenceKind kind) {
    switch (kind) {
        case DifferenceKind::SourceOnly:
            return "absent_du_miroir";
        case DifferenceKind::MirrorOnly:
            return "absent_de_la_source";
        case DifferenceKind::SizeDiffers:
            return "taille";
        case DifferenceKind::KindDiffers:
            return "type";
        case DifferenceKind::Unreadable:
            return "illisible";
        case DifferenceKind::SharedWithSource:
            return "lien_vers_la_source";
        case DifferenceKind::DateDiffers:
            return "date";
        case DifferenceKind::LinkDiffers:
            return "cible_de_lien";
        case DifferenceKind::RightsDiffer:
            return "droits";
        case DifferenceKind::SameFileAsSource:
            return "meme_fichier";
    }
    return "";
}

const char* EntryKindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::Folder:
            return "dossier";
        case EntryKind::File:
            return "fichier";
        case EntryKind::Link:
            return "lien";
        case EntryKind::Other:
            return "special";
    }
    return "";
}

// One side of a difference: what is there, as far as the pass knows it.
std::string Side(const LocalDifference& d, bool source) {
    // A side is null when the entry is absent on it, and both sides are null for an Unreadable
    // difference. A negative byte count is left out, and each kind-specific field appears only for
    // its own difference kind.
    const bool absent =
        source ? d.kind == DifferenceKind::MirrorOnly : d.kind == DifferenceKind::SourceOnly;
    const std::int64_t bytes = source ? d.sourceBytes : d.mirrorBytes;
    if (absent || d.kind == DifferenceKind::Unreadable) return "null";
    std::string out = "{\"kind\": \"";
    out += EntryKindName(source ? d.sourceKind : d.mirrorKind);
    out += "\"";
    if (bytes >= 0) out += ", \"bytes\": " + std::to_string(bytes);
    if (d.kind == DifferenceKind::DateDiffers)
        out += ", \"mtime_ns\": " + std::to_string(source ? d.sourceTime : d.mirrorTime);
    if (d.kind == DifferenceKind::LinkDiffers)
        out += ", " + Name("target", source ? d.sourceTarget : d.mirrorTarget);
    if (d.kind == DifferenceKind::RightsDiffer) {
        out += ", \"mode\": " + std::to_string(source ? d.sourceMode : d.mirrorMode);
        out += ", \"uid\": " + std::to_string(source ? d.sourceUid : d.mirrorUid);
        out += ", \"gid\": " + std::to_string(source ? d.sourceGid : d.mirrorGid);
    }
    return out + "}";
}

// A JSON object of the given "key": value fields. Built by appending: GCC 12 warns wrongly
// (-Wrestrict) on "{" + a temporary string at -O3.
std::string Object(std::initializer_list<std::string_view> fields) {
    // Fields are joined in the given order with ", " between them; out.size() > 1 tells whether
    // one is already in, and no field gives {}.
    std::string out = "{";
    for (const std::string_view field : fields) {
        if (out.size() > 1) out += ", ";
        out += field;
    }
    return out + "}";
}

// Appends the items of one JSON array, its "[" already written by the caller, one per indented
// line. End closes it, giving [] when no item was added.
class Items {
  public:
    explicit Items(std::string& out) : out_(out) {}
    void Add(const std::string& item) {
        out_ += first_ ? "\n    " : ",\n    ";
        out_ += item;
        first_ = false;
    }
    void End() { out_ += first_ ? "]" : "\n  ]"; }

  private:
    std::string& out_;
    bool first_ = true;
};

// Formats t as UTC in ISO 8601 with a trailing Z; if gmtime_r fails the text stays empty and the
// JSON gets an empty string.
std::string Time(std::time_t t) {
    std::tm utc{};
    char text[32] = "";
    if (::gmtime_r(&t, &utc) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// "folders": each row of the table, with both sides' figures.
void AddFolders(const ScanResult& scan, std::string& out) {
    out += "  \"folders\": [";
    Items folders(out);
    for (const ReportRow& row : scan.pairs) {
        // A folder present on only one side takes its name from that side, and the missing side's
        // figures are null.
        const bool hasSource = row.kind != RowKind::MirrorOnly;
        const bool hasMirror = row.kind != RowKind::SourceOnly;
        const std::string name =
            Name("name", LastPathPart(hasSource ? row.sourceText : row.mirrorText));
        const std::string source =
            "\"source\": " +
            (hasSource ? Figures(row.sourceBytes, row.sourceFiles) : std::string("null"));
        const std::string mirror =
            "\"mirror\": " +
            (hasMirror ? Figures(row.mirrorBytes, row.mirrorFiles) : std::string("null"));
        folders.Add(Object({name, source, mirror,
                            row.SameTree() ? "\"same_tree\": true" : "\"same_tree\": false"}));
    }
    folders.End();
    out += ",\n";
}

// "differences" and what says they are not all there: the absent folders, the differences
// the search named, the files whose contents differ.
void AddDifferences(const ScanResult& scan, std::string& out) {
    out += "  \"differences\": [";
    Items differences(out);
    std::int64_t notListed = 0;
    bool unfinished = false;
    for (const ReportRow& row : scan.pairs) {
        // Paired rows show their differences through the localisations below; each unpaired row is
        // one difference with an empty path.
        if (row.kind == RowKind::Paired) continue;
        const bool sourceOnly = row.kind == RowKind::SourceOnly;
        differences.Add(Object(
            {Name("folder", LastPathPart(sourceOnly ? row.sourceText : row.mirrorText)),
             "\"path\": \"\"",
             sourceOnly ? "\"kind\": \"absent_du_miroir\"" : "\"kind\": \"absent_de_la_source\""}));
    }
    for (const RowLocalisation& l : scan.localisations) {
        // Differences found at the roots have no folder, and it is written as an empty name.
        const std::string folder = l.roots ? std::string() : LastPathPart(l.sourcePath);
        for (const LocalDifference& d : l.differences) {
            const std::string kind = std::string("\"kind\": \"") + KindName(d.kind) + "\"";
            const std::string source = "\"source\": " + Side(d, true);
            const std::string mirror = "\"mirror\": " + Side(d, false);
            if (d.kind == DifferenceKind::Unreadable)
                differences.Add(Object({Name("folder", folder), Name("path", d.path), kind, source,
                                        mirror, Name("reason", d.reason)}));
            else
                differences.Add(
                    Object({Name("folder", folder), Name("path", d.path), kind, source, mirror}));
        }
        // Unlisted counts add up over all rows, and a single unfinished search marks the whole
        // search stopped.
        notListed += l.more;
        unfinished = unfinished || l.unfinished;
    }
    if (scan.content) {
        for (const std::string& path : scan.content->differing) {
            // The content path is split into its top folder and the rest. When top is non-empty,
            // the rest skips it and one separator: for photos/x.jpg with top photos, the rest is
            // x.jpg.
            const std::string_view top = TopFolderOf(path);
            const std::string_view rest = top.empty()
                                              ? std::string_view(path)
                                              : std::string_view(path).substr(top.size() + 1);
            differences.Add(
                Object({Name("folder", top), Name("path", rest), "\"kind\": \"contenu\""}));
        }
    }
    differences.End();
    out += ",\n  \"differences_not_listed\": " + std::to_string(notListed) + ",\n";
    out += std::string("  \"search_stopped\": ") + (unfinished ? "true" : "false") + ",\n";
}

// "content": the slice checked byte for byte, or null when none was.
void AddContent(const ScanResult& scan, std::string& out) {
    out += "  \"content\": ";
    if (scan.content) {
        const ContentResult& c = *scan.content;
        // Slice 0 is written as 1, so the slices read from 1 up to slices.
        out += "{\"slice\": " + std::to_string(c.slice + 1) +
               ", \"slices\": " + std::to_string(c.slices) +
               ", \"by_date\": " + (c.sliceByDate ? "true" : "false") +
               ", \"files_compared\": " + std::to_string(c.filesCompared) +
               ", \"bytes_compared\": " + std::to_string(c.bytesCompared) + ", \"unreadable\": [";
        Items unreadable(out);
        for (const ContentProblem& p : c.unreadable)
            unreadable.Add(Object({Name("path", p.path), Name("reason", FaultText(p))}));
        unreadable.End();
        out += "}";
    } else {
        out += "null";
    }
}

}  // namespace

std::string RunJson(const ScanResult& scan, const RunSummary& run) {
    std::string out = "{\n  \"version\": 1,\n";
    out += "  \"time\": " + Quote(Time(run.time)) + ",\n";
    out += "  " + Name("source", scan.sourceRoot.path) + ",\n";
    out += "  " + Name("mirror", scan.mirrorRoot.path) + ",\n";
    out += "  \"status\": " + std::to_string(run.status) + ",\n";
    out += "  \"outcome\": " + Quote(run.outcome) + ",\n";
    out += "  \"verdict\": " + Quote(run.verdict) + ",\n";
    // An empty alarm is written as null, and any other as a quoted string.
    out += "  \"alarm\": " + (run.alarm.empty() ? std::string("null") : Quote(run.alarm)) + ",\n";

    out += "  \"troubles\": [";
    Items troubles(out);
    for (const std::string& t : run.troubles) troubles.Add(Quote(t));
    troubles.End();
    out += ",\n";

    // A root whose files were not listed gives null rather than zero figures.
    const auto root = [](const RootSummary& r) {
        return r.listed ? Figures(r.fileBytes, r.files) : std::string("null");
    };
    out += "  \"root_files\": {\"source\": " + root(scan.sourceRoot) +
           ", \"mirror\": " + root(scan.mirrorRoot) + "},\n";

    AddFolders(scan, out);
    AddDifferences(scan, out);
    out += "  \"short_totals\": [";
    Items shorts(out);
    // The short totals of source and mirror share one array, with the source's entries first.
    for (const RootSummary* r : {&scan.sourceRoot, &scan.mirrorRoot})
        for (const ShortTotal& t : r->shortTotals)
            shorts.Add(Object({Name("path", t.path), Name("reason", t.reason)}));
    shorts.End();
    out += ",\n";

    AddContent(scan, out);
    out += "\n}\n";
    return out;
}

}  // namespace sylke
