#include "app/listing_widget.h"

#include <QByteArray>
#include <QHeaderView>
#include <QList>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "core/text.h"

namespace sylke {
namespace {
constexpr int kRawPathRole = Qt::UserRole;
constexpr int kBytesRole = Qt::UserRole + 1;
constexpr int kFilesRole = Qt::UserRole + 2;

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

void AppendListingRows(QTreeWidget& list, const std::vector<const ListingRow*>& rows) {
    if (rows.empty()) return;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const ListingRow* row : rows) {
        auto item = std::make_unique<QTreeWidgetItem>();
        const QByteArray raw(row->path.data(), static_cast<qsizetype>(row->path.size()));
        item->setText(0, QString::fromUtf8(raw));
        item->setData(0, kRawPathRole, raw);
        item->setData(0, kBytesRole, static_cast<qlonglong>(row->bytes));
        item->setData(0, kFilesRole, static_cast<qlonglong>(row->files));
        item->setText(1, FromBytes(row->size));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        const QString tip = RowToolTip(*row);
        item->setToolTip(0, tip);
        item->setToolTip(1, tip);
        items.append(item.release());
    }
    list.addTopLevelItems(items);  // the list owns its rows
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
