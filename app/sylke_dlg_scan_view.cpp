// How the window shows a scan: rows and status as the workers tell them, at a human pace, then
// the whole result.
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTreeWidget>
#include <utility>

#include "app/listing_widget.h"
#include "app/scan_view_pace.h"
#include "app/sylke_dlg.h"
#include "core/report/verdict.h"
#include "text/text.h"

namespace sylke {

// --- What the workers tell ---

void CSylkeDlg::AppendRow(ListingId listing, ListingRow row, const std::stop_token& scan) {
    if (closing_.load()) return;
    bool post = false;
    {
        const std::lock_guard lock(pending_.mutex);
        pending_.rows.push_back({listing, std::move(row), scan});
        post = !std::exchange(pending_.posted, true);
    }
    if (QThread::currentThread() == thread()) {
        FlushPending();  // nothing to wait for on this thread
    } else if (post) {
        PostPending();
    }
}

void CSylkeDlg::SetScanStatus(std::string_view text, const std::stop_token& scan) {
    bool post = false;
    {
        const std::lock_guard lock(pending_.mutex);
        pending_.status.assign(text);
        pending_.statusScan = scan;
        pending_.hasStatus = true;
        post = !std::exchange(pending_.posted, true);
    }
    if (post) PostPending();
}

// One post per flush, one flush per repaint period at most: what arrives meanwhile joins
// what waits. After a quiet period the first arrival is painted at once.
void CSylkeDlg::PostPending() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (flushTimer_.isActive()) return;
            const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : kRepaint.count();
            if (since >= kRepaint.count()) {
                FlushPending();
            } else {
                flushTimer_.start(static_cast<int>(kRepaint.count() - since));
            }
        },
        Qt::QueuedConnection);
}

void CSylkeDlg::FlushPending() {
    sinceFlush_.start();
    std::vector<QueuedRow> rows;
    std::string status;
    bool hasStatus = false;
    {
        const std::lock_guard lock(pending_.mutex);
        rows.swap(pending_.rows);
        // A cancel runs on this thread, so what a cancelled scan left is dropped right here.
        if (pending_.hasStatus && !pending_.statusScan.stop_requested()) {
            status.swap(pending_.status);
            hasStatus = true;
        }
        pending_.hasStatus = false;
        pending_.posted = false;
    }
    std::vector<ListingRow> source, mirror;
    for (QueuedRow& queued : rows) {
        if (queued.scan.stop_requested()) continue;
        ++progress_.folders;
        progress_.files += queued.row.files;
        const bool toSource = queued.listing == ListingId::Source;
        (toSource ? scanResult_.source : scanResult_.mirror).push_back(queued.row);
        (toSource ? source : mirror).push_back(std::move(queued.row));
    }
    scrollSource_ = scrollSource_ || !source.empty();
    scrollMirror_ = scrollMirror_ || !mirror.empty();
    AppendListingRows(*listSource_, std::move(source));
    AppendListingRows(*listMirror_, std::move(mirror));
    if ((scrollSource_ || scrollMirror_) && !scrollTimer_.isActive()) {
        ScrollListings();
        scrollTimer_.start();  // the next scroll waits a period at least
    }
    if (hasStatus) {
        progress_.current = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()));
        if (runningScan_) {
            ShowProgress();
        } else {
            SetStatusText(progress_.current);
        }
    } else if (runningScan_ && !rows.empty()) {
        ShowProgress();
    }
}

void CSylkeDlg::ShowProgress() {
    if (!runningScan_) return;
    const qint64 seconds = progress_.clock.isValid() ? progress_.clock.elapsed() / 1000 : 0;
    const auto count = [](std::int64_t n, const char* one, const char* many) {
        return QString::fromStdString(GroupDigits(std::to_string(n))) + QLatin1Char(' ') +
               QString::fromUtf8(n > 1 ? many : one);
    };
    QString line =
        count(progress_.folders, "dossier", "dossiers") + QStringLiteral(", ") +
        count(progress_.files, "fichier", "fichiers") +
        QStringLiteral(", %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (!progress_.current.isEmpty()) line += QStringLiteral(" — ") + progress_.current;
    SetStatusText(line);
}

// The beginning of a long text stays in view, the whole of it in the tooltip.
void CSylkeDlg::SetStatusText(const QString& text) {
    editStatus_->setText(text);
    editStatus_->setCursorPosition(0);
    editStatus_->setToolTip(text);
}

void CSylkeDlg::UpdateScanControls() {
    const bool running = runningScan_ != nullptr;
    btnScan_->setEnabled(!running);
    if (running) {
        progress_ = Progress{};
        progress_.clock.start();
        progressTimer_.start();
    } else {
        progressTimer_.stop();
    }
}

// The scan has ended: its result replaces what its rows built up, and is shown whole.
void CSylkeDlg::OnScanEnded(const std::shared_ptr<ScanJob>& job) {
    if (runningScan_ != job) return;  // cancelled meanwhile: its result is nobody's
    FlushPending();                   // nothing of it is left waiting
    runningScan_.reset();
    UpdateScanControls();
    scanResult_ = job->TakeResult();
    ShowResult();
}

// The listings side by side, each pair on one line, and the verdict in the status line.
void CSylkeDlg::ShowResult() {
    // A scroll still planned for the growing listings would move one of them only.
    scrollTimer_.stop();
    scrollSource_ = scrollMirror_ = false;
    AlignListings(*listSource_, *listMirror_, scanResult_);
    ShowFirstDifference();
    SetStatusText(ResultStatus());
}

QString CSylkeDlg::ResultStatus() const {
    const ScanResult& s = scanResult_;
    // The box said why nothing was compared; the line that stays says the same.
    if (s.mirrorRoot.sameAsSource)
        return QStringLiteral(
                   "Scan terminé — incident: le miroir est le dossier source lui-même : ") +
               QString::fromStdString(s.mirrorRoot.path) + QStringLiteral(" (source : ") +
               QString::fromStdString(s.sourceRoot.path) + QLatin1Char(')');
    const Verdict verdict = JudgeListings(s.pairs, s);
    return QStringLiteral("Scan terminé — ") + QString::fromStdString(verdict.line);
}

// Both lists laid out now, at the same place: the first line that differs in view, and the
// focus on it when the scan's own button had it.
void CSylkeDlg::ShowFirstDifference() {
    listSource_->doItemsLayout();
    listMirror_->doItemsLayout();
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < listSource_->topLevelItemCount() && first == nullptr; ++i)
        if (MarkOf(listSource_->topLevelItem(i)) != RowMark::Same ||
            MarkOf(listMirror_->topLevelItem(i)) != RowMark::Same)
            first = listSource_->topLevelItem(i);
    listSource_->scrollToTop();
    // In the middle, with the lines before it for context; near the top nothing moves.
    if (first != nullptr) listSource_->scrollToItem(first, QAbstractItemView::PositionAtCenter);
    listMirror_->verticalScrollBar()->setValue(listSource_->verticalScrollBar()->value());
    if (!std::exchange(focusAfterScan_, false) || autoMode_) return;
    if (first != nullptr) {
        listSource_->setCurrentItem(first);
        listSource_->setFocus(Qt::OtherFocusReason);
    } else {
        btnScan_->setFocus(Qt::OtherFocusReason);
    }
}

void CSylkeDlg::ScrollListings() {
    if (std::exchange(scrollSource_, false)) listSource_->scrollToBottom();
    if (std::exchange(scrollMirror_, false)) listMirror_->scrollToBottom();
}

void CSylkeDlg::PostMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                            bool fromWalk) {
    presenter_.Post(text, caption, icon, fromWalk);
}

namespace {

// What an unattended run tells the window that watches it: its rows and status, shown as a
// scan's. It has no stop of its own: a closing window drops what comes later.
class RunWatcher final : public WorkerEvents {
  public:
    explicit RunWatcher(CSylkeDlg& dlg) : dlg_(dlg) {}
    void RowListed(ListingId listing, const ListingRow& row) override {
        dlg_.AppendRow(listing, row, {});
    }
    void Status(std::string_view text) override { dlg_.SetScanStatus(text, {}); }

  private:
    CSylkeDlg& dlg_;
};

}  // namespace

WorkerEvents& CSylkeDlg::AutoRunWatcher() {
    if (!autoRunWatcher_) autoRunWatcher_ = std::make_unique<RunWatcher>(*this);
    return *autoRunWatcher_;
}

void CSylkeDlg::ShowRunResult(const ScanResult& result) {
    QMetaObject::invokeMethod(
        this,
        // The call's copy is moved in: a result of many rows is copied once, not twice.
        [this, result]() mutable {
            if (closing_.load()) return;
            FlushPending();
            scanResult_ = std::move(result);
            ShowResult();
        },
        Qt::QueuedConnection);
}

void CSylkeDlg::EndFromRun() {
    QMetaObject::invokeMethod(
        this, [this] { done(0); }, Qt::QueuedConnection);
}

}  // namespace sylke
