#pragma once

#include "core/view.h"

class QTreeWidget;

namespace sylke {

// A list view holding a listing. Each row keeps its path text as the original bytes, so what is
// read back is what was appended even when the bytes are not valid UTF-8.
void SetUpListingColumns(QTreeWidget& list);
void AppendListingRow(QTreeWidget& list, const ListingRow& row);
Listing ReadListing(const QTreeWidget& list);

}  // namespace sylke
