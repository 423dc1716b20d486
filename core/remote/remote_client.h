#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/content/content_hash.h"
#include "core/remote/message_io.h"
#include "core/remote/remote_options.h"
#include "core/remote/remote_stream.h"
#include "core/unique_fd.h"
#include "core/walk/tree_digest.h"
#include "core/walk/walk_node.h"

namespace sylke {

// A folder on another machine: ssh://[user@]host[:port]/absolute/path.
struct RemoteAddress {
    std::string user;  // empty: ssh's own choice
    std::string host;
    unsigned port = 0;  // 0: ssh's own choice
    std::string path;
    bool operator==(const RemoteAddress&) const = default;
};

// Whether a folder text names a folder on another machine (then it must parse).
bool IsRemoteText(std::string_view text);

struct ParsedAddress {
    std::optional<RemoteAddress> address;
    std::string why;  // when it does not parse, in French
};
ParsedAddress ParseRemoteAddress(std::string_view text);

// The trouble line of a text that does not parse.
std::string InvalidAddressText(std::string_view text, const std::string& why);

// The command run, without a shell: the words of the ssh command, never a prompt, the port and
// user when given, then the host and the remote program in its walk-only mode. No path, no key.
std::vector<std::string> SshArguments(const RemoteOptions& options, const RemoteAddress& address);

// What the remote walk of one root found, as it came.
struct RemoteWalk {
    bool listed = false;  // the root could be opened and listed
    int rootError = 0;    // why not, when the remote said
    std::int64_t fileBytes = 0, files = 0;
    FolderDigest filesDigest{};
    std::string machine;  // the other machine's id, and the root's identity there
    std::uint64_t dev = 0, ino = 0;
    std::vector<std::string> names;                              // first-level folders, ascending
    std::vector<std::pair<std::string, uid_t>> unfollowedLinks;  // ascending
};

// The entries of one folder, as the other machine gave them.
struct RemoteFolder {
    int error = 0;  // the folder could not be listed
    std::uint32_t mode = 0, uid = 0, gid = 0;
    std::vector<wire::Entry> entries;
};

// One connection to `sylke --distant` on another machine, through ssh. Every failure is a
// trouble text that names the host and the step and says what to do; after one, the
// connection answers nothing more.
class RemoteConnection {
  public:
    RemoteConnection(RemoteOptions options, RemoteAddress address);
    RemoteConnection(const RemoteConnection&) = delete;
    RemoteConnection& operator=(const RemoteConnection&) = delete;
    ~RemoteConnection();

    struct WalkCalls {
        // Each first-level folder's figures, in the order of `names`, as soon as they come.
        std::function<void(std::size_t, const FolderOutcome&)> row;
        // A short total: the path below the root ("" the root), why, and whether nothing of
        // it was read.
        std::function<void(const std::string&, const std::string&, bool)> shortTotal;
        // Once the root's own entries are known, before the first row.
        std::function<void(const RemoteWalk&)> listed;
    };
    // Starts ssh, sends the request and reads the walk to its end. A stop kills ssh.
    RemoteWalk Walk(const TreeHasher& hasher, const WalkCalls& calls, std::stop_token stop);

    // The entries of several folders below the root (each path with its `filesOnly`), in one
    // round trip. Null on failure.
    std::optional<std::vector<RemoteFolder>> Entries(
        const std::vector<std::pair<std::string, bool>>& pathsFilesOnly, std::stop_token stop);
    // The same in two halves, so that this side works while the other answers: the questions,
    // then the answers to the last `count`.
    bool AskEntries(const std::vector<std::pair<std::string, bool>>& pathsFilesOnly);
    std::optional<std::vector<RemoteFolder>> TakeEntries(std::size_t count, std::stop_token stop);

    // The keyed hashes of one slice's files there. Null on failure.
    std::optional<HashedSlice> Hashes(const SliceToHash& what, std::stop_token stop);

    // How long the other end may say nothing before the link is taken as dead: it says it is
    // alive every wire::kAliveEvery. A member, so that tests can shorten it.
    void SetSilenceLimit(std::chrono::milliseconds limit) { silence_ = limit; }
    // The most bytes one answer (the walk, a level's entries, a slice's hashes) may take, in
    // MiB: what it holds here is a few times that. 512 unless a test says less.
    void SetAnswerLimit(std::uint64_t mebibytes) { answerLimit_ = mebibytes << 20; }

    // Why the connection failed; empty while it has not.
    const std::string& Trouble() const { return trouble_; }
    const RemoteAddress& Address() const { return address_; }
    // Bytes over the link so far, each way.
    std::uint64_t BytesSent() const { return sent_; }
    std::uint64_t BytesReceived() const;

  private:
    class Child;
    bool Start();
    bool Send(const wire::Message& message);
    // The next message, or a failure said for `step`.
    std::optional<wire::Message> Next(const char* step, std::stop_token& stop);
    void Violation(const char* step, const std::string& what);
    bool Greet(const TreeHasher& hasher, std::stop_token& stop);

    // Sane bounds on what one answer may hold, whatever the remote claims.
    static constexpr std::size_t kMaxTopFolders = 10'000'000;
    static constexpr std::size_t kMaxFolderEntries = 20'000'000;
    static constexpr std::size_t kMaxShortTotals = 1'000'000;
    // What one answer (the walk, a level's entries, a slice's hashes) may take in all: what
    // it holds here is a few times that.
    std::uint64_t answerLimit_ = std::uint64_t{512} << 20;
    std::uint64_t answerFrom_ = 0;  // bytes read when the answer began
    void FailOnRead(const wire::ReadResult& result, const char* step);
    void Fail(std::string text);
    std::string HostText() const;

    RemoteOptions options_;
    RemoteAddress address_;
    std::unique_ptr<Child> child_;
    std::unique_ptr<wire::MessageInput> input_;
    std::string trouble_;
    std::uint64_t sent_ = 0;
    bool greeted_ = false;  // a hello of this protocol came
    std::chrono::milliseconds silence_ = std::chrono::minutes(2);
    const std::stop_token* stop_ = nullptr;  // the stop of the call that reads
};

}  // namespace sylke
