#pragma once

#include <QDialog>
#include <string>

#include "core/view.h"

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

  private:
    QPlainTextEdit* text_;
};

// Opens the window for the row `rowPath` of `listings`; it deletes itself once closed.
CDifferencesDlg* ShowRowDifferences(const ListingSnapshot& listings, const std::string& rowPath,
                                    QWidget* parent);

}  // namespace sylke
