#include "app/listing_widget.h"

#include <QByteArray>
#include <QHeaderView>
#include <QTreeWidget>
#include <memory>

namespace sylke {
namespace {
constexpr int kRawPathRole = Qt::UserRole;
constexpr int kBytesRole = Qt::UserRole + 1;
constexpr int kFilesRole = Qt::UserRole + 2;
}

void SetUpListingColumns(QTreeWidget& list) {
    list.setColumnCount(2);
    list.setHeaderLabels({QStringLiteral("Repertoire"), QStringLiteral("Taille (octets)")});
    list.header()->setStretchLastSection(false);
    list.header()->setSectionsClickable(false);
    list.setColumnWidth(0, 240);
    list.setColumnWidth(1, 120);
    list.headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    list.headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
}

void AppendListingRow(QTreeWidget& list, const ListingRow& row) {
    auto item = std::make_unique<QTreeWidgetItem>();
    const QByteArray raw(row.path.data(), static_cast<qsizetype>(row.path.size()));
    item->setText(0, QString::fromUtf8(raw));
    item->setData(0, kRawPathRole, raw);
    item->setData(0, kBytesRole, static_cast<qlonglong>(row.bytes));
    item->setData(0, kFilesRole, static_cast<qlonglong>(row.files));
    item->setText(1, QString::fromUtf8(row.size.data(), static_cast<qsizetype>(row.size.size())));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    QTreeWidgetItem* added = item.get();
    list.addTopLevelItem(item.release());  // the list owns its rows
    list.scrollToItem(added);
}

Listing ReadListing(const QTreeWidget& list) {
    Listing rows;
    rows.reserve(static_cast<std::size_t>(list.topLevelItemCount()));
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list.topLevelItem(i);
        const QByteArray raw = item->data(0, kRawPathRole).toByteArray();
        rows.push_back({raw.toStdString(), item->text(1).toStdString(),
                        item->data(0, kBytesRole).toLongLong(),
                        item->data(0, kFilesRole).toLongLong()});
    }
    return rows;
}

}  // namespace sylke
