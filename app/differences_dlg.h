#pragma once

#include <QDialog>
#include <string>

#include "core/history/run_history.h"
#include "core/scan_result.h"

class QPlainTextEdit;

namespace sylke {

// A small window that lists where one row of the listings differs. It belongs to the main
// window, so it stays above it, yet blocks nothing: several may stay open while the person
// goes on. Its text can be selected and copied.
class CDifferencesDlg final : public QDialog {
    Q_OBJECT

  public:
    CDifferencesDlg(const std::string& rowPath, const std::string& text, QWidget* parent);
    QString Text() const;
    // Adds the source's totals of the row's folder over the recorded runs, when there are any.
    void ShowHistory(const std::vector<RunHistory::Point>& points);
    bool ShowsHistory() const { return history_ != nullptr; }

  private:
    QPlainTextEdit* text_;
    QWidget* history_ = nullptr;
};

// Opens the window for the row `rowPath` of `listings`, with the folder's history when
// `historyPath` names one; it deletes itself once closed.
CDifferencesDlg* ShowRowDifferences(const ScanResult& listings, const std::string& rowPath,
                                    QWidget* parent, const std::string& historyPath = {});

}  // namespace sylke
