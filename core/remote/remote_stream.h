#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/walk/tree_digest.h"

// The stream between a scan and `sylke --distant` at the other end of an ssh link. The link
// is not trusted: every message is bounded, every field checked, and whatever does not parse
// is an error value naming what was wrong.
//
// The remote speaks first: kMagic, then a Hello whose layout never changes, so that a later
// program can tell an older or newer peer from a broken stream. After that, each message is
// a type byte, its payload's length (LEB128, at most kMaxMessage) and the payload: unsigned
// numbers in minimal LEB128, signed ones zigzagged, digests 16 bytes, texts a length and bytes.
namespace sylke::wire {

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::string_view kMagic{"SYLKE\0\x7f", 7};
inline constexpr std::size_t kMaxMessage = 16 * 1024;  // payload bytes of one message
inline constexpr std::size_t kMaxName = 4096;          // one entry's name, a link's target
inline constexpr std::size_t kMaxPath = 4096;          // PATH_MAX: paths below a root
inline constexpr std::size_t kMaxText = 4096;          // reasons, the program's version

// --- from the remote ---
struct Hello {
    std::uint32_t version = kProtocolVersion;
    std::string program;  // the remote program's version text, e.g. "2.2"
    bool operator==(const Hello&) const = default;
};
// The root could not be opened: nothing else follows but the end.
struct RootFailed {
    std::int32_t error = 0;
    bool operator==(const RootFailed&) const = default;
};
// The root's own files; its first-level folders follow, then one Row per folder.
struct RootListed {
    std::int64_t fileBytes = 0, files = 0;
    FolderDigest filesDigest{};
    bool operator==(const RootListed&) const = default;
};
struct TopFolder {
    std::string name;
    bool operator==(const TopFolder&) const = default;
};
struct UnfollowedLink {
    std::string name;
    std::uint32_t owner = 0;
    bool operator==(const UnfollowedLink&) const = default;
};
// The next first-level folder's figures, in the order the TopFolders came.
struct Row {
    std::int64_t bytes = 0, files = 0;
    FolderDigest digest{};
    bool operator==(const Row&) const = default;
};
// A total that is short: `path` below the root ("" for the root), why, and whether nothing
// of it could be read at all.
struct ShortTotal {
    std::string path, reason;
    bool nothingRead = false;
    bool operator==(const ShortTotal&) const = default;
};
struct WalkEnd {
    bool operator==(const WalkEnd&) const = default;
};
// The answer to one EntriesQuery: the folder's own rights, or why it could not be listed.
struct EntriesBegin {
    std::int32_t error = 0;
    std::uint32_t mode = 0, uid = 0, gid = 0;
    bool operator==(const EntriesBegin&) const = default;
};
// One entry of a listed folder, with what lstat gives; a folder's total and digest when the
// walk recorded it (`known`).
struct Entry {
    std::string name;
    EntryKind kind = EntryKind::File;
    std::int32_t error = 0;  // it could not be examined
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::uint32_t mode = 0, uid = 0, gid = 0;
    std::string target;  // a link's
    bool known = false;
    FolderDigest digest{};
    bool operator==(const Entry&) const = default;
};
struct EntriesEnd {
    bool operator==(const EntriesEnd&) const = default;
};
// One file of the content check's slice: its keyed hash, computed where it lies.
struct FileHash {
    std::string path;
    std::uint64_t size = 0;
    FolderDigest hash{};
    bool operator==(const FileHash&) const = default;
};
// A file or folder of the slice that could not be read (a ContentFault).
struct FileProblem {
    std::string path;
    std::uint8_t fault = 0;
    std::int32_t error = 0;
    bool operator==(const FileProblem&) const = default;
};
struct HashEnd {
    bool operator==(const HashEnd&) const = default;
};
// The remote could not go on (a malformed request, no memory): why.
struct Failure {
    std::string reason;
    bool operator==(const Failure&) const = default;
};

// --- to the remote ---
// The walk of one root, keyed and ruled as the local side's.
struct Request {
    DigestKey key{};
    CompareRule rule{};
    std::string root;
    bool operator==(const Request&) const = default;
};
// The entries of a folder below the root ("" the root itself); `filesOnly` leaves out what
// leads to a folder, as at a root.
struct EntriesQuery {
    std::string path;
    bool filesOnly = false;
    bool operator==(const EntriesQuery&) const = default;
};
// One first-level folder whose files the next HashQuery takes.
struct HashFolder {
    std::string name;
    bool operator==(const HashFolder&) const = default;
};
struct HashQuery {
    std::uint32_t slices = 1, slice = 0;
    bool rootFiles = true;
    bool operator==(const HashQuery&) const = default;
};

using Message =
    std::variant<Hello, RootFailed, RootListed, TopFolder, UnfollowedLink, Row, ShortTotal, WalkEnd,
                 EntriesBegin, Entry, EntriesEnd, FileHash, FileProblem, HashEnd, Failure, Request,
                 EntriesQuery, HashFolder, HashQuery>;

// Appends the message's frame to `out`. A field beyond its limit is cut to it: what is
// encoded always decodes.
void Append(std::string& out, const Message& message);
std::string Encode(const Message& message);

enum class DecodeStatus { Done, NeedMore, Malformed };
struct Decoded {
    DecodeStatus status = DecodeStatus::NeedMore;
    Message message{};
    std::size_t used = 0;  // bytes of the frame, when Done
    std::string what{};    // what was wrong, when Malformed
};
// The first message of `bytes`. NeedMore: `bytes` is a proper prefix of a valid frame, so
// far as can be told.
Decoded Decode(std::string_view bytes);

// Whether `bytes` may still begin with kMagic (NeedMore), does (Done, used = its size), or
// cannot (Malformed).
DecodeStatus CheckMagic(std::string_view bytes);

// A name that may stand in a folder: not empty, not "." or "..", no "/" or NUL, within kMaxName.
bool ValidName(std::string_view name);

}  // namespace sylke::wire
