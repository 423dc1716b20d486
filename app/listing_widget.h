#pragma once

#include <vector>

#include "core/report/local_difference.h"
#include "core/scan_result.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace sylke {

// A list view holding a listing. Each row keeps the record it was made from, so what is read
// back is what was appended, path bytes that are not valid UTF-8 included.
void SetUpListingColumns(QTreeWidget& list);
// Appends `rows` in one insertion: the view lays itself out once per batch, not once per row.
void AppendListingRows(QTreeWidget& list, std::vector<ListingRow> rows);
// The listing's rows, without the blank lines that alignment adds.
Listing ReadListing(const QTreeWidget& list);
// The record behind a line; null for a blank line or a foreign item.
const ListingRow* ListingRowOf(const QTreeWidgetItem* item);

// How a line compares with the line beside it in the other listing.
enum class RowMark { Same, Differs, Unpaired, Blank };

// Lays both listings out again line by line as the report pairs them: a pair shares a line,
// a folder that one side lacks faces a blank line, and every line that differs carries a
// symbol, a colour and a word in its tooltip.
void AlignListings(QTreeWidget& source, QTreeWidget& mirror, const ScanResult& result);
RowMark MarkOf(const QTreeWidgetItem* item);

}  // namespace sylke
