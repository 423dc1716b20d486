#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sylke {

// What the settings ask of the content check.
struct ContentSettings {
    unsigned slices = 0;            // N, 1 to 1000; 0: no content check
    bool idle = false;              // unattended: reads in the I/O scheduler's idle class
    std::optional<unsigned> slice;  // the rotation's turn; none: the day's slice
    bool sliceByDate = false;       // the rotation was wanted but could not be kept
};

inline constexpr unsigned kMaxContentSlices = 1000;

enum class ContentSide { Source, Mirror };

// Why a file of the slice could not be compared to its end.
enum class ContentFault {
    ReadError,     // a read failed (errno says which, e.g. EIO)
    Shrank,        // the file became shorter during the check
    Grew,          // the file became longer during the check
    Vanished,      // the file, or a folder above it, is gone
    NotAFile,      // the name now holds something else than a regular file
    FolderUnread,  // a folder could not be listed: the files below it were not compared
};

struct ContentProblem {
    std::string path;  // relative to the root, bytes as stored
    ContentSide side = ContentSide::Source;
    ContentFault fault = ContentFault::ReadError;
    int error = 0;  // errno for ReadError and FolderUnread, else 0
    bool operator==(const ContentProblem&) const = default;
};

struct ContentResult {
    unsigned slice = 0;  // 0-based; shown 1-based ("tranche 5 sur 30")
    unsigned slices = 1;
    std::vector<std::string> differing;      // "contenu différent", in path order
    std::vector<ContentProblem> unreadable;  // in path order
    std::uint64_t sliceFiles = 0;            // paired files of the slice
    std::uint64_t sliceBytes = 0;            // their size, counted once per pair
    std::uint64_t filesCompared = 0;         // pairs read to the end or to their first difference
    std::uint64_t bytesCompared = 0;         // bytes found equal or different, once per pair
    bool sliceByDate = false;                // the day's slice, for want of the rotation's state
    bool cancelled = false;
};

// A short French text for a fault, e.g. "illisible : erreur d'entrée-sortie (EIO)".
std::string FaultText(const ContentProblem& problem);

// "tranche 5 sur 30", and why it is the day's when the rotation could not be kept
std::string SliceText(const ContentResult& result);

// The first-level folder a relative path lies in; empty for a file directly in the root.
std::string_view TopFolderOf(std::string_view relativePath);

}  // namespace sylke
