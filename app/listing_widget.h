#pragma once

#include <vector>

#include "core/view.h"

class QTreeWidget;

namespace sylke {

// A list view holding a listing. Each row keeps its path text as the original bytes, so what is
// read back is what was appended even when the bytes are not valid UTF-8.
void SetUpListingColumns(QTreeWidget& list);
// Appends `rows` in one insertion: the view lays itself out once per batch, not once per row.
void AppendListingRows(QTreeWidget& list, const std::vector<const ListingRow*>& rows);
Listing ReadListing(const QTreeWidget& list);

}  // namespace sylke
