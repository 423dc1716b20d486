// The reactions of the main window to the user.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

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
    localisations_.clear();
}

void CSylkeDlg::OnScan() {
    const std::string mirror = ControlText(IDC_MIRROR);
    const std::string source = ControlText(IDC_SOURCE);
    ClearListings();
    const WorkerParams params{this, static_cast<std::uint8_t>(autoMode_ ? 0 : 1)};
    if (mirror.empty() || source.empty()) {
        presenter_.ShowOwned("Selectionner un dossier source et destination", "Erreur",
                             MessageIcon::Error);
        return;
    }
    if (m_hScanThread) {
        presenter_.ShowOwned("Un scan a la fois", "Scan en cours", MessageIcon::None);
        return;
    }
    // Each scan keeps its own parameter record: nothing the worker reads is rewritten later.
    m_hScanThread = std::make_shared<ScanJob>(params);
    m_scanTimer.phThread = &m_hScanThread;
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
    reaper_.Adopt(std::jthread([params = WorkerParams{this, 1}]() mutable {
        ReportThreadProc(&params);
    }));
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
