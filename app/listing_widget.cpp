#include "app/listing_widget.h"

#include <QHeaderView>
#include <QList>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "core/text.h"

namespace sylke {
namespace {

QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What the KiB column cannot show: the exact figures behind it.
QString RowToolTip(const ListingRow& row) {
    const std::string bytes = GroupDigits(std::to_string(row.bytes));
    const std::string files = GroupDigits(std::to_string(row.files));
    return FromBytes(row.path) + QStringLiteral("\n") + FromBytes(bytes) +
           QStringLiteral(" octets\n") + FromBytes(files) +
           (row.files > 1 ? QStringLiteral(" fichiers") : QStringLiteral(" fichier"));
}

// A row keeps the listing's own record; the view's texts are made from it only when asked
// for, which is for the few rows on screen. Appending costs one allocation.
class ListingItem final : public QTreeWidgetItem {
  public:
    explicit ListingItem(ListingRow row) : QTreeWidgetItem(UserType), row_(std::move(row)) {}
    const ListingRow& Row() const { return row_; }

    QVariant data(int column, int role) const override {
        switch (role) {
            case Qt::DisplayRole:
                if (column == 0) return FromBytes(row_.path);
                if (column == 1) return FromBytes(row_.size);
                return {};
            case Qt::TextAlignmentRole:
                return column == 1 ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
            case Qt::ToolTipRole:
                return RowToolTip(row_);
            default:
                return QTreeWidgetItem::data(column, role);
        }
    }

  private:
    ListingRow row_;
};

}  // namespace

void SetUpListingColumns(QTreeWidget& list) {
    list.setColumnCount(2);
    list.setHeaderLabels({QStringLiteral("Repertoire"), QStringLiteral("Taille (Ko)")});
    list.header()->setStretchLastSection(false);
    list.header()->setSectionsClickable(false);
    list.setColumnWidth(0, 240);
    list.setColumnWidth(1, 120);
    list.headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    list.headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // Every row has the same height: the view need not measure each one.
    list.setUniformRowHeights(true);
}

void AppendListingRows(QTreeWidget& list, std::vector<ListingRow> rows) {
    if (rows.empty()) return;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (ListingRow& row : rows) items.append(std::make_unique<ListingItem>(std::move(row)).release());
    list.addTopLevelItems(items);  // the list owns its rows
}

Listing ReadListing(const QTreeWidget& list) {
    Listing rows;
    rows.reserve(static_cast<std::size_t>(list.topLevelItemCount()));
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        rows.push_back(static_cast<const ListingItem*>(list.topLevelItem(i))->Row());
    return rows;
}

}  // namespace sylke
