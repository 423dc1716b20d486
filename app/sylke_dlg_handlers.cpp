// The reactions of the main window to the user.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <ctime>
#include <system_error>

#include "app/about_dlg.h"
#include "app/folder_browser.h"
#include "app/sylke_dlg.h"
#include "core/control_ids.h"
#include "core/fct.h"

namespace sylke {

void CSylkeDlg::ConnectHandlers() {
    const auto onClick = [this](int id, auto handler) {
        connect(qobject_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this,
                handler);
    };
    onClick(IDC_QUIT, [this] { OnQuit(); });
    onClick(IDC_BROWSE_SOURCE, [this] { OnBrowse(IDC_SOURCE); });
    onClick(IDC_BROWSE_MIRROR, [this] { OnBrowse(IDC_MIRROR); });
    onClick(IDC_SCAN, [this] { OnScan(); });
    onClick(IDC_ABOUT, [this] { OnAbout(); });
    onClick(IDC_REPORT, [this] { OnReportButton(); });
    onClick(IDC_CANCEL_CLEAR, [this] { OnCancelClear(); });
    onClick(IDC_CHECK_FILE, [this] { OnFileToggled(); });
    onClick(IDC_CHECK_EMAIL, [this] { OnEmailToggled(); });
}

void CSylkeDlg::ClearListings() {
    m_listSource->clear();
    m_listMirror->clear();
    sourceRoot_ = {};
    mirrorRoot_ = {};
}

void CSylkeDlg::OnScan() {
    const std::string mirror = ControlText(IDC_MIRROR);
    const std::string source = ControlText(IDC_SOURCE);
    ClearListings();
    const WorkerParams params{this, static_cast<std::uint8_t>(autoMode_ ? 0 : 1)};
    if (mirror.empty() || source.empty()) {
        // Unattended, the refusal is the run's trouble, said once.
        if (autoMode_)
            ReportTrouble("Selectionner un dossier source et destination : source ou mirroir "
                          "manque dans sylke.ini");
        else
            presenter_.ShowOwned("Selectionner un dossier source et destination", "Erreur",
                                 MessageIcon::Error);
        return;
    }
    if (m_hScanThread) {
        presenter_.ShowOwned("Un scan a la fois", "Scan en cours", MessageIcon::None);
        return;
    }
    // Each scan keeps its own parameter record: nothing the worker reads is rewritten later.
    try {
        m_hScanThread = std::make_shared<ScanJob>(params);
    } catch (const std::system_error& e) {
        ThreadRefused("Impossible de lancer le scan", e);
        return;
    }
    m_scanTimer.phThread = &m_hScanThread;
    try {
        StartScanTimer();
    } catch (const std::system_error&) {
        // The scan goes on; only its timing moves to this thread.
        WatchScanFromGui(m_hScanThread, std::time(nullptr));
    }
}

void CSylkeDlg::ThreadRefused(const std::string& what, const std::system_error& e) {
    const std::string text = what + " : " + e.what();
    if (autoMode_)
        ReportTrouble(text);
    else
        presenter_.ShowOwned(text, "Erreur", MessageIcon::Error);
}

// Stands in for the timing companion when its thread cannot be had.
void CSylkeDlg::WatchScanFromGui(std::shared_ptr<ScanJob> job, std::int64_t start) {
    if (!job->Ended()) {
        QTimer::singleShot(50, this, [this, job, start] { WatchScanFromGui(job, start); });
        return;
    }
    m_scanTimer.elapsedSeconds.store(std::int64_t{std::time(nullptr)} - start);
    if (m_hScanThread == job) m_hScanThread.reset();
}

void CSylkeDlg::StartScanTimer() {
    reaper_.Adopt(std::jthread([this, job = m_hScanThread] {
        ScanTimerThreadProc(&m_scanTimer, job, [this](std::shared_ptr<ScanJob> ended) {
            QMetaObject::invokeMethod(
                this,
                [this, ended = std::move(ended)] {
                    if (*m_scanTimer.phThread == ended) m_scanTimer.phThread->reset();
                },
                Qt::QueuedConnection);
        });
    }));
}

void CSylkeDlg::OnCancelClear() {
    if (m_hScanThread) {
        m_hScanThread->RequestStop();
        m_hScanThread.reset();
        m_editStatus->setText(QStringLiteral("Scan annulé"));
    }
    ClearListings();
}

void CSylkeDlg::OnReportButton() {
    if (m_hScanThread) {
        presenter_.ShowOwned("Scan encore en cours", "Erreur", MessageIcon::Error);
        return;
    }
    OnReport();
}

void CSylkeDlg::OnReport() {
    // The worker is not waited for; the reaper joins it once it has ended.
    try {
        reaper_.Adopt(std::jthread([params = WorkerParams{this, 1}]() mutable {
            ReportThreadProc(&params);
        }));
    } catch (const std::system_error& e) {
        ThreadRefused("Impossible de lancer le rapport", e);
    }
}

void CSylkeDlg::OnFileToggled() { m_editFileName->setEnabled(m_checkFile->isChecked()); }

void CSylkeDlg::OnEmailToggled() {
    const bool on = m_checkEmail->isChecked();
    m_editFrom->setEnabled(on);
    m_editEmail->setEnabled(on);
    m_editSmtpServer->setEnabled(on);
}

void CSylkeDlg::OnBrowse(int fieldId) {
    CFolderBrowser browser("/", 0, this);
    // Cancel keeps what the field held.
    if (browser.DoModal() == CFolderBrowser::kOk) SetControlText(fieldId, browser.GetFolderPath());
}

void CSylkeDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CSylkeDlg::OnSysCommand(unsigned command) {
    if ((command & 0xFFF0u) == kAboutCommand) OnAbout();
}

void CSylkeDlg::OnQuit() {
    showMinimized();
    done(0);
}

}  // namespace sylke
