#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/walk/folder_index.h"
#include "core/walk/tree_digest.h"

namespace sylke {

enum class ListingId { Source, Mirror };

struct ListingRow {
    std::string path;               // bytes as built from the root text and the entry name
    std::string size;               // SizeText of the total, as shown
    std::int64_t bytes = 0;         // exact apparent size of everything below
    std::int64_t files = 0;         // entries below that are not folders
    FolderDigest digest{};          // every name, kind and size below
    bool sharedWithSource = false;  // a mirror folder that the source's walk reached too
    bool holdsSourceFiles = false;  // a mirror folder holding files that are the source's own
    // A first-level link to a folder that someone other than the tree's owner made: the uid
    // of its owner, and nothing below it read. -1 for every other row.
    std::int64_t unfollowedLinkOwner = -1;
    bool operator==(const ListingRow&) const = default;
};
using Listing = std::vector<ListingRow>;

// Something below a root that could not be looked at, so a total is short.
struct ShortTotal {
    std::string path;
    std::string reason;
    bool operator==(const ShortTotal&) const = default;
};

// What a listing's rows cannot show: the root itself, the files directly in it, and every
// total that is short.
struct RootSummary {
    std::string path;            // the root's text, as the rows begin with it
    bool listed = false;         // the root could be opened and listed
    std::int64_t fileBytes = 0;  // entries directly in the root that are not folders
    std::int64_t files = 0;
    std::vector<ShortTotal> shortTotals;
    // The total of every folder below the root, for the pass that localises differences.
    std::shared_ptr<const FolderIndex> index{};
    FolderDigest filesDigest{};     // the names, kinds and sizes of the files directly in it
    bool sameAsSource = false;      // the mirror's text names the source folder itself
    bool holdsSourceFiles = false;  // the mirror's own files include files of the source
    // What the summary says; the index only serves a later pass.
    bool operator==(const RootSummary& o) const {
        return path == o.path && listed == o.listed && fileBytes == o.fileBytes &&
               files == o.files && shortTotals == o.shortTotals &&
               holdsSourceFiles == o.holdsSourceFiles;
    }
};

}  // namespace sylke
