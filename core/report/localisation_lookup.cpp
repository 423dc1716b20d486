/*
 * Indexes localisations by their pair of folder texts, so each report row finds its own with one
 * hash lookup. The index holds pointers into the given vector, which must outlive it and not
 * change.
 */
#include "core/report/localisation_lookup.h"

namespace sylke {

namespace {
// No path holds a NUL, so the pair of paths keys without ambiguity.
std::string Key(const std::string& sourcePath, const std::string& mirrorPath) {
    // With '/' as separator, "a" + "b/c" and "a/b" + "c" would collide; NUL cannot.
    std::string key;
    key.reserve(sourcePath.size() + 1 + mirrorPath.size());
    key += sourcePath;
    key += '\0';
    key += mirrorPath;
    return key;
}
}  // namespace

LocalisationLookup::LocalisationLookup(const std::vector<RowLocalisation>& localisations) {
    byFolders_.reserve(localisations.size());
    for (const RowLocalisation& l : localisations)
        if (!l.roots) byFolders_.emplace(Key(l.sourcePath, l.mirrorPath), &l);
}

const RowLocalisation* LocalisationLookup::Of(const ReportRow& row) const {
    // An empty index answers without building a key.
    if (byFolders_.empty()) return nullptr;
    const auto it = byFolders_.find(Key(row.sourceText, row.mirrorText));
    return it == byFolders_.end() ? nullptr : it->second;
}

}  // namespace sylke
