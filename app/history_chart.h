#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/history/run_history.h"

namespace sylke {

// The source's totals of one first-level folder over the recorded runs: its files and its
// bytes, each on an axis of its own. Null when there is nothing to draw.
std::unique_ptr<QWidget> MakeHistoryChart(const std::vector<RunHistory::Point>& points);

// The recorded series of `folder` in the history at `historyPath`; empty when the history
// does not exist (the window never creates one) or cannot be read.
std::vector<RunHistory::Point> ReadFolderHistory(const std::string& historyPath,
                                                 const std::string& folder);

}  // namespace sylke
