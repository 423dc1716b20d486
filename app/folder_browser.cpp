/*
 * Sets up Qt's folder chooser with French labels, opening at StartFolder's choice. DoModal runs
 * the chooser modally, stores the first selected path in chosen_ as local file-name bytes, and
 * returns kOk or kCancel. GetFolderPath reads chosen_, which each DoModal call clears first.
 */
#include "app/folder_browser.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sylke {

CFolderBrowser::CFolderBrowser(const std::string& initialFolder, unsigned /*flags*/, QWidget* owner)
    : QFileDialog(owner, QStringLiteral("Choisir un dossier"), StartFolder(initialFolder)) {
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly, true);
    setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own chooser speaks English unless told otherwise; a native one speaks the desktop's.
    setLabelText(QFileDialog::LookIn, QStringLiteral("Regarder dans :"));
    setLabelText(QFileDialog::FileName, QStringLiteral("Dossier :"));
    setLabelText(QFileDialog::FileType, QStringLiteral("Type :"));
    setLabelText(QFileDialog::Accept, QStringLiteral("Choisir"));
    setLabelText(QFileDialog::Reject, QStringLiteral("Annuler"));
}

QString CFolderBrowser::StartFolder(const std::string& field) {
    if (!field.empty()) {
        // The field's bytes are decoded as a local file name. A field naming a file or nothing
        // that exists falls back to the home folder.
        const QString folder = QFile::decodeName(QByteArray::fromStdString(field));
        if (QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

int CFolderBrowser::DoModal() {
    // Cleared first, so a cancelled run leaves no earlier choice behind.
    chosen_.clear();
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) return kCancel;
    chosen_ = QFile::encodeName(selectedFiles().constFirst()).toStdString();
    // An empty encoded path counts as a cancel.
    return chosen_.empty() ? kCancel : kOk;
}

}  // namespace sylke
