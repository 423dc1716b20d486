/*
 * Puts files and runs into the slices of a rotating content check, and keeps the rotation's place
 * in a small state file. SliceOfPath fixes a file's slice from a hash of its path. SliceOfDay
 * gives a run's slice from the day when no state can be kept. TakeSliceTurn reads the next slice
 * from the state file and writes it back before the check, so a file that cannot be written is
 * found early. PassSliceTurn moves the file on only after the slice has been read to its end. The
 * file stores the slice 1-based; the code works 0-based.
 */
#include "core/content/content_slice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>

#include "core/error_text.h"
#include "core/report_file.h"
#include "core/unique_fd.h"

namespace sylke {

unsigned SliceOfPath(std::string_view relativePath, unsigned slices) {
    // With 0 or 1 slice every path is in slice 0, and the modulo below never divides by zero.
    if (slices <= 1) return 0;
    return static_cast<unsigned>(XXH3_64bits(relativePath.data(), relativePath.size()) % slices);
}

unsigned SliceOfDay(std::chrono::system_clock::time_point when, unsigned slices) {
    if (slices <= 1) return 0;
    const auto days = std::chrono::floor<std::chrono::days>(when).time_since_epoch().count();
    const auto n = static_cast<long long>(slices);
    // C++ % keeps the dividend's sign, so a day before the epoch, -1 with 7 slices, gives -1, then
    // (-1 + 7) % 7 = 6. Day 20000 gives (1 + 7) % 7 = 1.
    return static_cast<unsigned>(((days % n) + n) % n);
}

namespace {

constexpr const char* kStateFileName = "sylke-tranche";
constexpr std::string_view kNextKey = "tranche_suivante=";
// A state file is a few dozen bytes; anything larger is not ours.
constexpr std::size_t kMaxStateBytes = 4096;

// A missing file and a file with no usable line both give no value and error 0, and the day's
// slice is used.
struct StateRead {
    std::optional<unsigned> next;  // 1-based, as the report counts slices
    int error = 0;                 // errno of a file that exists but cannot be read
};

// Neither a link nor a FIFO is followed or waited on: the folder may be shared.
StateRead ReadState(const std::string& path) {
    const UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // ENOENT is not an error here: with no file, the rotation starts from the day's slice. A final
    // link is refused by O_NOFOLLOW and reported with its errno.
    if (!fd.valid()) return {std::nullopt, errno == ENOENT ? 0 : errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {std::nullopt, errno};
    // A folder, FIFO or device at this path is reported as EINVAL and never read.
    if (!S_ISREG(st.st_mode)) return {std::nullopt, EINVAL};
    std::array<char, kMaxStateBytes> buffer{};
    // One read: only the first kMaxStateBytes bytes are parsed.
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return {std::nullopt, errno};
    const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t at = text.find(kNextKey);
    // The key must begin a line, at offset 0 or after '\n', so "xtranche_suivante=" is not taken
    // for it.
    if (at == std::string_view::npos || (at > 0 && text[at - 1] != '\n')) return {};
    const char* first = text.data() + at + kNextKey.size();
    unsigned next = 0;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), next);
    // The number must be nonzero and end at a newline or at the end of the text. "=3\n" gives 3;
    // "=0" or "=3x" gives no value.
    if (ec != std::errc() || next == 0 || (end != text.data() + text.size() && *end != '\n'))
        return {};
    return {next, 0};
}

// The 0-based slice that follows in the file.
std::string WriteState(const std::string& path, unsigned slice) {
    // A comment line, then the key with slice + 1: slice 2 is stored as "=3".
    const std::string text =
        "# Sylke : la tranche que lira la prochaine vérification du contenu (sylke -auto).\n" +
        std::string(kNextKey) + std::to_string(slice + 1) + "\n";
    ReplacementAttributes attributes;
    attributes.mode = 0644;
    const int error = ReplaceFileAtomically(path, text, attributes);
    // Empty on success; otherwise the path and the error, which become the turn's problem.
    return error == 0 ? std::string() : path + " : " + ErrorText(error);
}

}  // namespace

// Only the text before the first ':' is used, so "/a:/b" gives "/a/sylke-tranche". Null or empty
// gives the bare name, which is relative to the current folder. A trailing '/' is not doubled.
std::string SliceStatePath(const char* stateDirectory) {
    std::string folder = stateDirectory == nullptr ? "" : stateDirectory;
    folder = folder.substr(0, folder.find(':'));
    if (folder.empty()) return kStateFileName;
    return folder + (folder.back() == '/' ? "" : "/") + kStateFileName;
}

SliceTurn TakeSliceTurn(const std::string& statePath, unsigned slices,
                        std::chrono::system_clock::time_point now) {
    SliceTurn turn;
    // The day's slice is the fallback whenever the state cannot be read.
    turn.slice = SliceOfDay(now, slices);
    if (slices <= 1) {
        turn.kept = true;  // one slice: nothing turns
        return turn;
    }
    const StateRead read = ReadState(statePath);
    // On a read error the file is not rewritten, and kept stays false.
    if (read.error != 0) {
        turn.problem = statePath + " : " + ErrorText(read.error);
        return turn;
    }
    // Taken modulo, so a number stored under a larger slice count still fits: 9 with 4 slices
    // gives (9 - 1) % 4 = 0.
    if (read.next) turn.slice = (*read.next - 1) % slices;
    // The same slice is written back, so a run that stops before PassSliceTurn leaves this slice
    // for the next run.
    turn.problem = WriteState(statePath, turn.slice);
    turn.kept = turn.problem.empty();
    return turn;
}

std::string PassSliceTurn(const std::string& statePath, const SliceTurn& turn, unsigned slices) {
    // Nothing moves on when the turn was not kept or when there is only one slice.
    if (!turn.kept || slices <= 1) return {};
    // With 4 slices, slice 3 passes to 0, which is stored as 1.
    return WriteState(statePath, (turn.slice + 1) % slices);
}

}  // namespace sylke
