#pragma once

#include <string>

#include "core/history/shrink_alarm.h"

namespace sylke {

// What a run keeps and exports beyond its report: the settings historique, alerte_baisse,
// alerte_fenetre and prometheus, and nom that names the pair.
struct WatchOptions {
    std::string historyPath;                    // the run history's database; empty: none kept
    int shrinkPercent = kDefaultShrinkPercent;  // 0: no alarm
    std::string prometheusPath;                 // the metrics file; empty: none written
    std::string pairName;                 // the metrics' pair label; empty: the folder of sylke.ini
    int windowDays = kDefaultWindowDays;  // how far back a slow fall is looked for
    std::string jsonPath{};  // the run's result as JSON, for scripts; empty: none written
    bool operator==(const WatchOptions&) const = default;
};

}  // namespace sylke
