#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace sylke {

// Writes `text` to `name` so that a reader sees either the earlier file or the whole new one:
// the text goes to an unnamed file in the same folder (a named one where the file system has
// none), which is then given a short temporary name and renamed over the target, and the
// folder is synced so that the rename outlives a power cut. The folder is opened once and
// every step works in that open folder: one swapped for another meanwhile (a folder others
// may write) changes nothing. A link at `name` is replaced, never written through. Returns 0,
// or the errno of the step that failed (the earlier file is then left as it was).
int ReplaceFileAtomically(const std::string& name, std::string_view text);

// What the new file is given instead of the permissions a new file of the process gets
// (0666 less the umask), e.g. those of the file it replaces.
struct ReplacementAttributes {
    std::optional<mode_t> mode;
    std::optional<uid_t> owner;  // kept where the system allows it, with `group`
    gid_t group = 0;
};
int ReplaceFileAtomically(const std::string& name, std::string_view text,
                          const ReplacementAttributes& attributes);

// Removes from `folder` the temporary files that a killed run left there: those of this
// program's own naming, owned by this user, that no living writer holds locked.
void RemoveTempLeftovers(const std::string& folder);

// The process's file-creation mask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t CurrentUmask();

// Keeps a temporary file's name, in the folder open as `dirFd` (AT_FDCWD: a path), where a
// signal handler can reach it, from Track until destruction; the folder must stay open as
// long. Without a free place (more than a few reports at once, or a name too long for it),
// the file is simply not known to the handler.
class PendingTempFile {
  public:
    PendingTempFile() noexcept = default;
    explicit PendingTempFile(const char* path) noexcept { Track(AT_FDCWD, path); }
    PendingTempFile(int dirFd, const char* name) noexcept { Track(dirFd, name); }
    void Track(int dirFd, const char* name) noexcept;
    PendingTempFile(const PendingTempFile&) = delete;
    PendingTempFile& operator=(const PendingTempFile&) = delete;
    ~PendingTempFile();

  private:
    int slot_ = -1;
};

// Removes every pending temporary file. Async-signal-safe.
void RemovePendingTempFiles() noexcept;

// SIGTERM, SIGINT and SIGHUP remove the pending temporary files, then end the process as the
// signal would have.
void RemoveTempFilesOnTermination();

}  // namespace sylke
