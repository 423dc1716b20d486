// What the run history costs a run: one read of the last run and one append, for a pair with
// N first-level folders; and the size of the database after a year of nightly runs.
//   sylke_history_bench <folders> <runs> <database>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/run_history.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <folders> <runs> <database>\n", argv[0]);
        return 2;
    }
    const int folders = std::atoi(argv[1]);
    const int runs = std::atoi(argv[2]);
    const std::string path = argv[3];
    std::remove(path.c_str());

    double total = 0, worst = 0;
    for (int r = 0; r < runs; ++r) {
        sylke::RunRecord run;
        run.time = 1765600000 + r * 86400;
        run.outcome = sylke::RunOutcome::Concordant;
        for (int f = 0; f < folders; ++f) {
            const std::string name = "dossier-" + std::to_string(f);
            const std::int64_t files = 1000 + r + f;
            run.source.push_back({name, files * 4096, files, std::string(16, char(r + f))});
            run.mirror.push_back({name, files * 4096, files, std::string(16, char(r + f))});
        }
        const auto start = std::chrono::steady_clock::now();
        auto opened = sylke::RunHistory::Open(path);
        if (!opened.history) return std::fprintf(stderr, "%s\n", opened.error.c_str()), 1;
        const auto previous = opened.history->LastCompleteRun();
        const std::string error = opened.history->Append(run);
        if (!error.empty() || !previous.error.empty())
            return std::fprintf(stderr, "%s%s\n", error.c_str(), previous.error.c_str()), 1;
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start).count();
        total += ms;
        if (ms > worst) worst = ms;
    }
    struct stat st{};
    stat(path.c_str(), &st);
    std::printf("%d folders, %d runs: %.1f ms a run on average, %.1f ms at worst; database %.2f MB\n",
                folders, runs, total / runs, worst, st.st_size / 1e6);
    return 0;
}
