// Runs the content check on two roots, every first-level folder that both hold being paired,
// and prints what it found:
//   sylke_content_bench SOURCE MIRROR [N [SLICE]] [--idle] [--readers=K] [--chunk=KiB]
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/content/content_check.h"

namespace {

// Only entries whose d_type is DT_DIR count, so symbolic links to folders and entries of unknown
// type are left out. A root that cannot be opened yields an empty set.
std::set<std::string> Folders(const char* root) {
    std::set<std::string> names;
    if (DIR* dir = opendir(root)) {
        while (const dirent* e = readdir(dir))
            if (e->d_type == DT_DIR && std::strcmp(e->d_name, ".") != 0 &&
                std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    sylke::ContentRequest request;
    // Only the first "--idle" is removed, before the loop below, so the positional arguments that
    // remain keep their order.
    const auto idle = std::find(args.begin(), args.end(), "--idle");
    if (idle != args.end()) {
        request.idle = true;
        args.erase(idle);
    }
    // Each "--readers=" or "--chunk=" argument is applied and erased. erase returns the next
    // element, so the iterator advances by hand only past arguments that are kept. A later repeat
    // overrides an earlier one.
    for (auto it = args.begin(); it != args.end();) {
        if (it->rfind("--readers=", 0) == 0) {
            request.readers = static_cast<unsigned>(std::atoi(it->c_str() + 10));
        } else if (it->rfind("--chunk=", 0) == 0) {
            // The value is in KiB and is shifted left by 10 into bytes: "--chunk=256" gives
            // 262144.
            request.chunkSize = static_cast<std::size_t>(std::atol(it->c_str() + 8)) << 10;
        } else {
            ++it;
            continue;
        }
        it = args.erase(it);
    }
    // At least SOURCE and MIRROR must remain once the options are taken out.
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: sylke_content_bench SOURCE MIRROR [N [SLICE]] [--idle] [--readers=K] "
                     "[--chunk=KiB]\n");
        return 2;
    }
    request.sourceRoot = args[0];
    request.mirrorRoot = args[1];
    if (args.size() > 2) request.slices = static_cast<unsigned>(std::atoi(args[2].c_str()));
    if (args.size() > 3) request.slice = static_cast<unsigned>(std::atoi(args[3].c_str()));
    // Only first-level folders found under both roots are compared. Iterating a std::set puts
    // request.folders in name order.
    const std::set<std::string> source = Folders(args[0].c_str());
    for (const std::string& name : Folders(args[1].c_str()))
        if (source.count(name) != 0) request.folders.push_back(name);

    // A default stop token never requests a stop, so the check runs to its end, with no progress
    // callback.
    const sylke::ContentResult r = sylke::CheckContent(request, {});
    std::printf("slice %u of %u: %llu files, %llu bytes compared of %llu files, %llu bytes\n",
                r.slice + 1, r.slices, static_cast<unsigned long long>(r.filesCompared),
                static_cast<unsigned long long>(r.bytesCompared),
                static_cast<unsigned long long>(r.sliceFiles),
                static_cast<unsigned long long>(r.sliceBytes));
    for (const std::string& path : r.differing) std::printf("differs: %s\n", path.c_str());
    for (const sylke::ContentProblem& p : r.unreadable)
        std::printf("unreadable: %s: %s\n", p.path.c_str(), sylke::FaultText(p).c_str());
    // The exit status is 0 only when no pair differed and nothing was unreadable.
    return r.differing.empty() && r.unreadable.empty() ? 0 : 1;
}
