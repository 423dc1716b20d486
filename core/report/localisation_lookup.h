#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/report/local_difference.h"
#include "core/report/pairing.h"

namespace sylke {

// A paired row's localisation, found by the row's two folders at once: a scan whose every
// row differs has thousands to look up, and a search through all of them per row cost seconds.
class LocalisationLookup {
  public:
    explicit LocalisationLookup(const std::vector<RowLocalisation>& localisations);
    // The row's first localisation, or null when the pass made none for it.
    const RowLocalisation* Of(const ReportRow& row) const;

  private:
    std::unordered_map<std::string, const RowLocalisation*> byFolders_;
};

}  // namespace sylke
