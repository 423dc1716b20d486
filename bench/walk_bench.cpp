// Walks the first-level sub-folders of the roots given, as a scan does: every root at once
// from one pool. Prints the grand total; with SYLKE_WALK_BENCH_VERBOSE set, also the most
// threads the pool ran. SYLKE_WALK_THREADS fixes the pool's size.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/walk/parallel_walk.h"

namespace {

// Counts finished folders and writes messages and unreadable paths to stderr, so stdout carries
// only the total.
class QuietObserver final : public sylke::WalkObserver {
  public:
    void FolderFinished(std::string_view) override { ++finished; }
    bool WantsFinishedFolder() override { return false; }
    void ShowMessage(std::string_view text, std::string_view caption, sylke::MessageIcon) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
    void Unreadable(std::string_view path, int error, std::int64_t) override {
        std::fprintf(stderr, "%.*s: error %d\n", static_cast<int>(path.size()), path.data(), error);
    }
    long finished = 0;
};

// A value that is unset, not numeric or outside 1..256 gives 0.
unsigned FixedThreads() {
    const char* env = std::getenv("SYLKE_WALK_THREADS");
    const long n = env != nullptr ? std::strtol(env, nullptr, 10) : 0;
    return n >= 1 && n <= 256 ? static_cast<unsigned>(n) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Raises the soft limit on open descriptors to the hard limit before any root is opened.
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    // Two roots may deliver at the same time.
    std::atomic<std::int64_t> grand{0};
    QuietObserver observer;
    std::vector<sylke::ParallelWalk::Root> roots;
    for (int i = 1; i < argc; ++i) {
        sylke::ParallelWalk::Root r;
        // The path text gets a trailing slash. The root's descriptor stays open for the whole walk
        // and is closed only after WalkRoots returns.
        r.path = std::string(argv[i]) + "/";
        r.fd = ::open(argv[i], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The listing reads a duplicate, because closedir closes the descriptor that fdopendir was
        // given, and r.fd must stay open for the walk.
        DIR* dir = r.fd >= 0 ? ::fdopendir(::dup(r.fd)) : nullptr;
        // A root that cannot be opened or listed ends the program with status 1 before any walk
        // starts.
        if (dir == nullptr) {
            std::perror(argv[i]);
            return 1;
        }
        // Names starting with '.' are skipped, which drops hidden folders as well as "." and "..".
        // The names are then sorted.
        while (const dirent* e = ::readdir(dir))
            if (e->d_type == DT_DIR && e->d_name[0] != '.') r.names.emplace_back(e->d_name);
        ::closedir(dir);
        std::sort(r.names.begin(), r.names.end());
        // Roots may deliver totals at the same time, hence the atomic. The folder index argument
        // is ignored.
        r.onTotal = [&grand](std::size_t, const sylke::FolderOutcome& o) { grand += o.bytes; };
        roots.push_back(std::move(r));
    }
    const unsigned fixed = FixedThreads();
    sylke::ParallelWalk walk(observer, {}, fixed, fixed);
    walk.WalkRoots(roots);
    for (const auto& r : roots) ::close(r.fd);
    std::printf("%lld bytes\n", static_cast<long long>(grand.load()));
    // This prints whenever the variable is set, whatever its value.
    if (std::getenv("SYLKE_WALK_BENCH_VERBOSE") != nullptr)
        std::fprintf(stderr, "peak threads %u of %u\n", walk.PeakThreads(), walk.MaxThreads());
    return 0;
}
