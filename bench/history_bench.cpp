// What the run history costs a run: one read of what the alarm compares with and one append,
// for a pair with N first-level folders; and the size of the database after the runs.
//   sylke_history_bench <folders> <runs> <database> [percent of folders changing each run]
// Without a percent every folder changes every run.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/history/run_history.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Folder f's file count at run r: one folder in 100 / percent moves each run.
std::int64_t Files(int f, int r, int percent) {
    if (percent <= 0) return 1000 + r + f;
    const int period = 100 / percent;
    return 1000 + f + (r + f % period) / period;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <folders> <runs> <database> [percent]\n", argv[0]);
        return 2;
    }
    const int folders = std::atoi(argv[1]);
    const int runs = std::atoi(argv[2]);
    const std::string path = argv[3];
    const int percent = argc == 5 ? std::atoi(argv[4]) : -1;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());

    double total = 0, worst = 0, cpu = 0;
    long long lastSize = 0, growth = 0;
    for (int r = 0; r < runs; ++r) {
        sylke::RunRecord run;
        run.time = 1765600000 + std::int64_t{r} * 86400;
        run.outcome = sylke::RunOutcome::Concordant;
        for (int f = 0; f < folders; ++f) {
            const std::string name = "dossier-" + std::to_string(f);
            const std::int64_t files = Files(f, r, percent);
            const std::string digest(16, char(files));
            run.source.push_back({name, files * 4096, files, digest});
            run.mirror.push_back({name, files * 4096, files, digest});
            run.sourceBytes += files * 4096;
            run.sourceFiles += files;
        }
        run.mirrorBytes = run.sourceBytes;
        run.mirrorFiles = run.sourceFiles;
        const double cpuBefore = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        {
            auto opened = sylke::RunHistory::Open(path);
            if (!opened.history) return std::fprintf(stderr, "%s\n", opened.error.c_str()), 1;
            const auto previous = opened.history->LastCompleteRun();
            const std::string error = opened.history->Append(run);
            if (!error.empty() || !previous.error.empty())
                return std::fprintf(stderr, "%s%s\n", error.c_str(), previous.error.c_str()), 1;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        cpu += CpuSeconds() - cpuBefore;
        total += ms;
        if (ms > worst) worst = ms;
        const long long size = FileSize(path) + FileSize(path + "-wal");
        if (r > 0) growth += size - lastSize;
        lastSize = size;
    }
    std::printf(
        "%d folders, %d runs%s: %.1f ms a run on average (%.1f ms CPU), %.1f ms at worst; "
        "%.1f KB more a run; database %.2f MB\n",
        folders, runs, percent < 0 ? "" : (", " + std::to_string(percent) + " % changing").c_str(),
        total / runs, cpu * 1000 / runs, worst, runs > 1 ? growth / 1e3 / (runs - 1) : 0.0,
        FileSize(path) / 1e6);
    return 0;
}
