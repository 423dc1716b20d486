#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QFileSystemModel;
class QLabel;
class QTreeView;

namespace sylke {

// The folder picker behind the "..." buttons: the folder tree from "/", with the highlighted
// folder in its status line.
class CFolderBrowser final : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;
    static constexpr int kStatusLength = 35;

    CFolderBrowser(std::string initialFolder, unsigned flags, QWidget* owner);

    // kOk when a folder was chosen with OK, kCancel otherwise.
    int DoModal();
    std::string GetFolderPath() const { return chosen_; }

    // Highlights `path` as if the user had clicked it.
    void SelectFolder(const QString& path);
    QString StatusLine() const;
    // The path, or its first 35 characters and "..." when longer.
    static QString StatusText(const QString& path);

  private:
    void Highlighted(const QString& path);

    std::string initial_;
    std::string chosen_;
    QFileSystemModel* model_;
    QTreeView* tree_;
    QLabel* status_;
};

}  // namespace sylke
