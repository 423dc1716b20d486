// Walks each first-level sub-folder of the roots given, as a scan does, and prints the totals.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/folder_size.h"

namespace {

class QuietObserver final : public sylke::WalkObserver {
public:
    void FolderFinished(std::string_view) override { ++finished; }
    void ShowMessage(std::string_view text, std::string_view caption, sylke::MessageIcon) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
    long finished = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::int64_t grand = 0;
    QuietObserver observer;
    for (int i = 1; i < argc; ++i) {
        const std::string root = argv[i];
        DIR* dir = opendir(root.c_str());
        if (dir == nullptr) {
            std::perror(root.c_str());
            return 1;
        }
        std::vector<std::string> names;
        while (const dirent* e = readdir(dir))
            if (e->d_type == DT_DIR && e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const std::string path = root + "/" + name;
            grand += sylke::GetFolderSize(path.c_str(), observer, true);
        }
    }
    std::printf("%lld bytes, %ld folders\n", static_cast<long long>(grand), observer.finished);
    return 0;
}
