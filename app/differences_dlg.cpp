/*
 * Builds a non-modal window that shows the differences text for one listing row, with the window
 * titled after the row's last path part. ShowRowDifferences creates the window with the text from
 * DescribeRowDifferences, reads the history of the folder with that same last part, and shows the
 * window. ShowHistory inserts a chart between the text and the buttons, at most once, because
 * history_ remembers the first chart. Closing the window deletes it, because of WA_DeleteOnClose.
 */
#include "app/differences_dlg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/history_chart.h"
#include "app/qt_child.h"
#include "core/report/verdict.h"

namespace sylke {

namespace {
QString FromBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
}  // namespace

CDifferencesDlg::CDifferencesDlg(const std::string& rowPath, const std::string& text,
                                 QWidget* parent)
    : QDialog(parent) {
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    // The title keeps only what follows the last slash: "a/b/c" gives "c", and a path with no
    // slash is used whole.
    const std::size_t slash = rowPath.rfind('/');
    setWindowTitle(QStringLiteral("Écarts : ") +
                   FromBytes(slash == std::string::npos ? rowPath : rowPath.substr(slash + 1)));
    text_ = MakeChild<QPlainTextEdit>(this, FromBytes(text));
    text_->setAccessibleName(windowTitle());
    // The full path stays reachable for a screen reader, even though the title drops it.
    text_->setAccessibleDescription(FromBytes(rowPath));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = MakeChild<QDialogButtonBox>(this);
    // Qt's own "Close" would be in English.
    QPushButton* close = buttons->addButton(QStringLiteral("Fermer"), QDialogButtonBox::RejectRole);
    // close() with WA_DeleteOnClose set also deletes the dialog.
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* layout = MakeChild<QVBoxLayout>(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
    resize(560, 320);
}

QString CDifferencesDlg::Text() const { return text_->toPlainText(); }

void CDifferencesDlg::ShowHistory(const std::vector<RunHistory::Point>& points) {
    std::unique_ptr<QWidget> chart = MakeHistoryChart(points);
    // Empty points give a null chart. A second call, once a chart is shown, drops the newly built
    // chart when the unique_ptr goes out of scope.
    if (!chart || history_) return;
    history_ = chart.get();
    // Above the buttons, below the text.
    qobject_cast<QVBoxLayout*>(layout())->insertWidget(1, chart.release());
    // Growing by 260 leaves room for the chart's minimum height of 220.
    resize(width(), height() + 260);
}

CDifferencesDlg* ShowRowDifferences(const ScanResult& listings, const std::string& rowPath,
                                    QWidget* parent, const std::string& historyPath) {
    // The main window owns it until it closes, when it deletes itself.
    auto* dialog =
        MakeChild<CDifferencesDlg>(parent, rowPath, DescribeRowDifferences(listings, rowPath));
    // The same last path part as the title is the history's folder key: "src/photos" looks up
    // "photos". An empty historyPath yields no points, so no chart.
    const std::size_t slash = rowPath.rfind('/');
    dialog->ShowHistory(ReadFolderHistory(
        historyPath, slash == std::string::npos ? rowPath : rowPath.substr(slash + 1)));
    dialog->show();
    // The pointer is valid only until the window is closed.
    return dialog;
}

}  // namespace sylke
