#include "app/listing_widget.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QList>
#include <QTreeWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/report/pairing.h"
#include "text/text.h"

namespace sylke {
namespace {

constexpr int kMarkColumn = 0;
constexpr int kPathColumn = 1;
constexpr int kSizeColumn = 2;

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

// The symbol is what tells the lines apart; the colour only helps the eye find them.
QString MarkSymbol(RowMark mark) {
    switch (mark) {
        case RowMark::Differs:
            return QStringLiteral("≠");
        case RowMark::Unpaired:
            return QStringLiteral("✗");
        case RowMark::Same:
        case RowMark::Blank:
            break;
    }
    return {};
}

QVariant MarkBackground(RowMark mark) {
    switch (mark) {
        case RowMark::Differs:
            return QBrush(QColor(0xff, 0xe8, 0xb0));
        case RowMark::Unpaired:
        case RowMark::Blank:
            return QBrush(QColor(0xf6, 0xcc, 0xcc));
        case RowMark::Same:
            break;
    }
    return {};
}

// A row keeps the listing's own record; the view's texts are made from it only when asked
// for, which is for the few rows on screen. Appending costs one allocation. A line without a
// record is the blank that faces a folder the other side has alone.
class ListingItem final : public QTreeWidgetItem {
  public:
    explicit ListingItem(std::optional<ListingRow> row, RowMark mark = RowMark::Same,
                         QString markWords = {})
        : QTreeWidgetItem(UserType),
          row_(std::move(row)),
          mark_(mark),
          markWords_(std::move(markWords)) {}
    const ListingRow* Row() const { return row_ ? &*row_ : nullptr; }
    RowMark Mark() const { return mark_; }

    QVariant data(int column, int role) const override {
        switch (role) {
            case Qt::DisplayRole:
                if (column == kMarkColumn) return MarkSymbol(mark_);
                if (!row_) return {};
                // The root stands once above the list: the folder's own name always shows.
                if (column == kPathColumn) return FromBytes(LastPathPart(row_->path));
                if (column == kSizeColumn) return FromBytes(row_->size);
                return {};
            case Qt::TextAlignmentRole:
                if (column == kMarkColumn) return int(Qt::AlignCenter);
                return column == kSizeColumn ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                             : QVariant();
            case Qt::AccessibleTextRole:
                // A cell heard alone still says which folder it is and how it compares.
                if (column == kSizeColumn) return row_ ? FromBytes(row_->size) : QString();
                return SpokenText();
            case Qt::AccessibleDescriptionRole:
            case Qt::ToolTipRole: {
                QString text = row_ ? RowToolTip(*row_) : QString();
                if (!markWords_.isEmpty())
                    text = markWords_ + (text.isEmpty() ? QString() : QStringLiteral("\n") + text);
                return text.isEmpty() ? QVariant() : QVariant(text);
            }
            case Qt::BackgroundRole:
                return MarkBackground(mark_);
            case Qt::ForegroundRole:
                // Dark text on the light marks, whatever the theme's text colour.
                return mark_ == RowMark::Same ? QVariant() : QVariant(QBrush(Qt::black));
            default:
                return QTreeWidgetItem::data(column, role);
        }
    }

    // "<folder> : <mark in words>"; a blank line names the folder it faces.
    void SetFacing(std::string folder) { facing_ = std::move(folder); }

  private:
    QString SpokenText() const {
        const QString folder = FromBytes(row_ ? LastPathPart(row_->path) : facing_);
        return folder + QStringLiteral(" : ") +
               (markWords_.isEmpty() ? QStringLiteral("identique") : markWords_);
    }

    std::optional<ListingRow> row_;
    std::string facing_;
    RowMark mark_;
    QString markWords_;
};

// The source folders of the rows whose localisation found differences: looked up once per
// pair, so a listing of many rows is not searched once per row.
std::unordered_set<std::string_view> FoldersWithDifferences(
    const std::vector<RowLocalisation>& localisations) {
    std::unordered_set<std::string_view> folders;
    for (const RowLocalisation& where : localisations)
        if (!where.differences.empty()) folders.insert(where.sourcePath);
    return folders;
}

// The first-level folders in which the content check found files that differ.
std::unordered_set<std::string_view> FoldersWithContentDifferences(const ScanResult& result) {
    std::unordered_set<std::string_view> folders;
    if (result.content)
        for (const std::string& path : result.content->differing)
            if (const std::string_view top = TopFolderOf(path); !top.empty()) folders.insert(top);
    return folders;
}

// How a pair compares, in words; empty when it does not differ.
QString PairWords(const ReportRow& row, const std::unordered_set<std::string_view>& differing,
                  const std::unordered_set<std::string_view>& contents) {
    // Equal totals may still hide other names, kinds or sizes, which the digests tell; equal
    // trees, other bytes, which only the content check sees.
    if (!row.SameTree() || differing.contains(row.sourceText)) return QStringLiteral("différent");
    if (contents.contains(LastPathPart(row.sourceText))) return QStringLiteral("contenu différent");
    return {};
}

std::unique_ptr<ListingItem> BlankFacing(const std::string& folderPath, const QString& words) {
    auto blank = std::make_unique<ListingItem>(std::nullopt, RowMark::Blank, words);
    blank->SetFacing(LastPathPart(folderPath));
    return blank;
}

}  // namespace

void SetUpListingColumns(QTreeWidget& list) {
    list.setColumnCount(3);
    list.setHeaderLabels({QString(), QStringLiteral("Repertoire"), QStringLiteral("Taille (Ko)")});
    list.headerItem()->setToolTip(kMarkColumn, QStringLiteral("≠ différent, ✗ absent en face"));
    list.header()->setStretchLastSection(false);
    list.header()->setSectionsClickable(false);
    list.header()->setMinimumSectionSize(8);
    list.setColumnWidth(kMarkColumn,
                        list.fontMetrics().horizontalAdvance(QStringLiteral("≠≠")) + 8);
    // The path takes the room the window gives; cut, it loses its common beginning and keeps
    // the folder's own name.
    list.header()->setSectionResizeMode(kPathColumn, QHeaderView::Stretch);
    list.setTextElideMode(Qt::ElideLeft);
    list.setColumnWidth(kSizeColumn,
                        list.fontMetrics().horizontalAdvance(QStringLiteral("Taille (Ko)")) + 24);
    list.headerItem()->setTextAlignment(kPathColumn, Qt::AlignLeft | Qt::AlignVCenter);
    list.headerItem()->setTextAlignment(kSizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    // Every row has the same height: the view need not measure each one.
    list.setUniformRowHeights(true);
}

void AppendListingRows(QTreeWidget& list, std::vector<ListingRow> rows) {
    if (rows.empty()) return;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (ListingRow& row : rows)
        items.append(std::make_unique<ListingItem>(std::move(row)).release());
    list.addTopLevelItems(items);  // the list owns its rows
}

const ListingRow* ListingRowOf(const QTreeWidgetItem* item) {
    if (item == nullptr || item->type() != QTreeWidgetItem::UserType) return nullptr;
    return static_cast<const ListingItem*>(item)->Row();
}

RowMark MarkOf(const QTreeWidgetItem* item) {
    if (item == nullptr || item->type() != QTreeWidgetItem::UserType) return RowMark::Blank;
    return static_cast<const ListingItem*>(item)->Mark();
}

Listing ReadListing(const QTreeWidget& list) {
    Listing rows;
    rows.reserve(static_cast<std::size_t>(list.topLevelItemCount()));
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        if (const ListingRow* row = ListingRowOf(list.topLevelItem(i))) rows.push_back(*row);
    return rows;
}

void AlignListings(QTreeWidget& source, QTreeWidget& mirror, const ScanResult& result) {
    const Listing& sourceRows = result.source;
    const Listing& mirrorRows = result.mirror;
    const std::vector<ReportRow>& pairs = result.pairs;
    // Every row of either listing lands in exactly one report row, in listing order.
    std::size_t sourceUsed = 0, mirrorUsed = 0;
    for (const ReportRow& pair : pairs) {
        sourceUsed += pair.kind != RowKind::MirrorOnly ? 1 : 0;
        mirrorUsed += pair.kind != RowKind::SourceOnly ? 1 : 0;
    }
    // Listings out of order cannot be laid out side by side; they are shown as they came.
    if (sourceUsed != sourceRows.size() || mirrorUsed != mirrorRows.size()) {
        source.clear();
        mirror.clear();
        AppendListingRows(source, sourceRows);
        AppendListingRows(mirror, mirrorRows);
        return;
    }
    const std::unordered_set<std::string_view> differing =
        FoldersWithDifferences(result.localisations);
    const std::unordered_set<std::string_view> contents = FoldersWithContentDifferences(result);
    QList<QTreeWidgetItem*> left, right;
    std::size_t s = 0, m = 0;
    const auto take = [](const Listing& rows, std::size_t& i) { return rows[i++]; };
    for (const ReportRow& pair : pairs) {
        switch (pair.kind) {
            case RowKind::Paired: {
                const QString words = PairWords(pair, differing, contents);
                const RowMark mark = words.isEmpty() ? RowMark::Same : RowMark::Differs;
                left << std::make_unique<ListingItem>(take(sourceRows, s), mark, words).release();
                right << std::make_unique<ListingItem>(take(mirrorRows, m), mark, words).release();
                break;
            }
            case RowKind::SourceOnly: {
                const QString words = QStringLiteral("absent du miroir");
                left << std::make_unique<ListingItem>(take(sourceRows, s), RowMark::Unpaired, words)
                            .release();
                right << BlankFacing(pair.sourceText, words).release();
                break;
            }
            case RowKind::MirrorOnly: {
                const QString words = QStringLiteral("absent de la source");
                left << BlankFacing(pair.mirrorText, words).release();
                right << std::make_unique<ListingItem>(take(mirrorRows, m), RowMark::Unpaired,
                                                       words)
                             .release();
                break;
            }
        }
    }
    source.clear();
    mirror.clear();
    source.addTopLevelItems(left);  // the lists own their rows
    mirror.addTopLevelItems(right);
}

}  // namespace sylke
