#pragma once

#include <QFileDialog>
#include <string>

namespace sylke {

// The folder picker behind the "..." buttons: the platform's folder chooser as Qt offers it
// (path entry, places, keyboard), opening at the folder given, else at the home folder.
class CFolderBrowser final : public QFileDialog {
    Q_OBJECT

  public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    // `initialFolder` is the field's text, as bytes; `flags` is kept for its callers.
    CFolderBrowser(const std::string& initialFolder, unsigned flags, QWidget* owner);

    // kOk when a folder was chosen, kCancel otherwise.
    int DoModal();
    // The chosen folder, as bytes; empty until one is chosen.
    std::string GetFolderPath() const { return chosen_; }

    // Where the picker opens for `field`: that folder when it exists, else the home folder.
    static QString StartFolder(const std::string& field);

  private:
    std::string chosen_;
};

}  // namespace sylke
