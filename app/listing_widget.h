#pragma once

#include <vector>

#include "core/view.h"

class QTreeWidget;

namespace sylke {

// A list view holding a listing. Each row keeps the record it was made from, so what is read
// back is what was appended, path bytes that are not valid UTF-8 included.
void SetUpListingColumns(QTreeWidget& list);
// Appends `rows` in one insertion: the view lays itself out once per batch, not once per row.
void AppendListingRows(QTreeWidget& list, std::vector<ListingRow> rows);
Listing ReadListing(const QTreeWidget& list);

}  // namespace sylke
