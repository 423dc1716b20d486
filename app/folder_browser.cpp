#include "app/folder_browser.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/qt_child.h"

namespace sylke {

CFolderBrowser::CFolderBrowser(std::string initialFolder, unsigned /*flags*/, QWidget* owner)
    : QDialog(owner), initial_(std::move(initialFolder)) {
    setWindowTitle(QStringLiteral("Current Selection"));
    model_ = MakeChild<QFileSystemModel>(this);
    model_->setFilter(QDir::AllDirs | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    model_->setRootPath(QStringLiteral("/"));

    tree_ = MakeChild<QTreeView>(this);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
    status_ = MakeChild<QLabel>(this);
    status_->setTextFormat(Qt::PlainText);
    auto* buttons =
        MakeChild<QDialogButtonBox>(this, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    auto* layout = MakeChild<QVBoxLayout>(this);
    layout->addWidget(status_);
    layout->addWidget(tree_);
    layout->addWidget(buttons);
    resize(360, 420);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { Highlighted(model_->filePath(current)); });
}

int CFolderBrowser::DoModal() {
    chosen_ = initial_;
    SelectFolder(QFile::decodeName(QByteArray::fromStdString(initial_)));
    if (exec() == QDialog::Accepted && !chosen_.empty()) return kOk;
    return kCancel;
}

void CFolderBrowser::SelectFolder(const QString& path) {
    const QModelIndex index = model_->index(path);
    if (!index.isValid()) return;
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
    Highlighted(model_->filePath(index));
}

void CFolderBrowser::Highlighted(const QString& path) {
    chosen_ = QFile::encodeName(path).toStdString();
    status_->setText(StatusText(path));
}

QString CFolderBrowser::StatusLine() const { return status_->text(); }

QString CFolderBrowser::StatusText(const QString& path) {
    if (path.size() <= kStatusLength) return path;
    return path.left(kStatusLength) + QStringLiteral("...");
}

}  // namespace sylke
