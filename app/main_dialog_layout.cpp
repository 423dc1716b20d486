#include "app/main_dialog_layout.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <array>
#include <memory>
#include <utility>

#include "app/control_ids.h"
#include "app/qt_child.h"
#include "core/content/content_result.h"

namespace sylke {
namespace {

// The template's static controls have no id; their text finds them.
QWidget* ByText(const BuiltDialog& built, const char* text) {
    const QString wanted = QString::fromUtf8(text);
    for (QWidget* widget : built.all) {
        if (auto* label = qobject_cast<QLabel*>(widget);
            label != nullptr && label->text() == wanted)
            return label;
        if (auto* box = qobject_cast<QGroupBox*>(widget); box != nullptr && box->title() == wanted)
            return box;
    }
    return nullptr;
}

QLabel* Label(const BuiltDialog& built, const char* text) {
    return qobject_cast<QLabel*>(ByText(built, text));
}

QGroupBox* Group(const BuiltDialog& built, const char* text) {
    return qobject_cast<QGroupBox*>(ByText(built, text));
}

// "&Dossier source :" names its field "Dossier source".
QString NameOf(const QLabel& label) {
    QString name = label.text().remove(QLatin1Char('&')).trimmed();
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    return name.trimmed();
}

// A label names the control after it, for the screen reader and for Alt+letter.
void Pair(QLabel* label, QWidget* field) {
    label->setBuddy(field);
    field->setAccessibleName(NameOf(*label));
}

// The root of a listing, once, above it: its rows then need only the folders' own names. A
// long root loses its beginning, the end that tells roots apart stays; the whole is in the
// tooltip, and the list describes itself with it for a screen reader.
class RootLabel final : public QLabel {
  public:
    RootLabel(QLineEdit& field, QWidget& list, QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(fontMetrics().averageCharWidth() * 8);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setFocusPolicy(Qt::NoFocus);
        QObject::connect(&field, &QLineEdit::textChanged, this, [this, &list](const QString& root) {
            full_ = root;
            setToolTip(root);
            list.setAccessibleDescription(root);
            Elide();
        });
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        Elide();
    }

  private:
    void Elide() { setText(fontMetrics().elidedText(full_, Qt::ElideLeft, width())); }
    QString full_;
};

// The spin box of the content check, and what its value costs, in words beside it.
QString ContentCost(int slices) {
    if (slices <= 0) return QStringLiteral("noms, tailles et dates seulement");
    if (slices == 1) return QStringLiteral("relit tout le contenu à chaque scan (long)");
    return QStringLiteral("relit 1/%1 du contenu par scan, le tout en %1 scans").arg(slices);
}

void SetUpContentCheck(QSpinBox& box, QLabel& cost) {
    box.setRange(0, static_cast<int>(kMaxContentSlices));
    box.setSpecialValueText(QStringLiteral("aucune"));
    box.setPrefix(QStringLiteral("1 tranche sur "));
    box.setToolTip(QStringLiteral(
        "Compare octet par octet le contenu d'une tranche des fichiers à chaque scan : "
        "1 relit tout (coûteux), 30 relit l'ensemble en 30 scans."));
    cost.setText(ContentCost(0));
    cost.setWordWrap(false);
    QObject::connect(&box, &QSpinBox::valueChanged, &cost,
                     [&cost](int slices) { cost.setText(ContentCost(slices)); });
}

}  // namespace

QSize LayOutMainDialog(QDialog& dialog, const BuiltDialog& built) {
    const auto id = [&built](int controlId) { return built.byId.at(controlId); };

    QGroupBox* folders = Group(built, "Configuration :");
    auto* folderGrid = MakeChild<QGridLayout>(folders);
    folderGrid->addWidget(Label(built, "&Dossier source :"), 0, 0);
    folderGrid->addWidget(id(IDC_SOURCE), 0, 1);
    folderGrid->addWidget(id(IDC_BROWSE_SOURCE), 0, 2);
    folderGrid->addWidget(Label(built, "Dossier m&irroir : "), 1, 0);
    folderGrid->addWidget(id(IDC_MIRROR), 1, 1);
    folderGrid->addWidget(id(IDC_BROWSE_MIRROR), 1, 2);
    folderGrid->addWidget(Label(built, "&Contenu :"), 2, 0);
    auto contentRow = std::make_unique<QHBoxLayout>();
    auto* cost = MakeChild<QLabel>(folders);
    contentRow->addWidget(id(IDC_CONTENT_CHECK));
    contentRow->addWidget(cost, 1);
    folderGrid->addLayout(contentRow.release(), 2, 1, 1, 2);  // the grid owns it
    SetUpContentCheck(*qobject_cast<QSpinBox*>(id(IDC_CONTENT_CHECK)), *cost);
    folderGrid->setColumnStretch(1, 1);
    Pair(Label(built, "&Dossier source :"), id(IDC_SOURCE));
    Pair(Label(built, "Dossier m&irroir : "), id(IDC_MIRROR));
    Pair(Label(built, "&Contenu :"), id(IDC_CONTENT_CHECK));
    id(IDC_CONTENT_CHECK)->setAccessibleName(QStringLiteral("Vérification du contenu"));
    id(IDC_BROWSE_SOURCE)->setAccessibleName(QStringLiteral("Choisir le dossier source"));
    id(IDC_BROWSE_MIRROR)->setAccessibleName(QStringLiteral("Choisir le dossier mirroir"));
    id(IDC_BROWSE_SOURCE)->setToolTip(QStringLiteral("Choisir le dossier source"));
    // "..." needs little room; the field beside it takes the rest.
    for (int button : {IDC_BROWSE_SOURCE, IDC_BROWSE_MIRROR}) {
        const QFontMetrics metrics = id(button)->fontMetrics();
        id(button)->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("...")) +
                                  4 * metrics.averageCharWidth());
    }
    id(IDC_BROWSE_MIRROR)->setToolTip(QStringLiteral("Choisir le dossier mirroir"));

    QGroupBox* output = Group(built, "Type de sortie :");
    auto* outputBox = MakeChild<QVBoxLayout>(output);
    outputBox->addWidget(id(IDC_CHECK_FILE));
    outputBox->addWidget(id(IDC_CHECK_EMAIL));
    // Not the e-mail field's name: the box chooses the output, the field holds addresses.
    id(IDC_CHECK_FILE)->setAccessibleName(QStringLiteral("Sortie Fichier"));
    id(IDC_CHECK_EMAIL)->setAccessibleName(QStringLiteral("Sortie Email"));

    QGroupBox* info = Group(built, "Informations :");
    auto* infoGrid = MakeChild<QGridLayout>(info);
    const auto headed = [&](const char* text, int field, int list) {
        auto row = std::make_unique<QHBoxLayout>();
        row->addWidget(Label(built, text));
        row->addWidget(MakeChild<RootLabel>(info, *qobject_cast<QLineEdit*>(id(field)), *id(list)),
                       1);
        return row.release();  // the grid owns it
    };
    infoGrid->addLayout(headed("Source :", IDC_SOURCE, IDC_LIST_SOURCE), 0, 0);
    infoGrid->addLayout(headed("Mirroir :", IDC_MIRROR, IDC_LIST_MIRROR), 0, 1);
    infoGrid->addWidget(id(IDC_LIST_SOURCE), 1, 0);
    infoGrid->addWidget(id(IDC_LIST_MIRROR), 1, 1);
    infoGrid->addWidget(id(IDC_STATUS), 2, 0, 1, 2);
    auto scanButtons = std::make_unique<QHBoxLayout>();
    scanButtons->addWidget(id(IDC_SCAN));
    scanButtons->addWidget(id(IDC_CANCEL_CLEAR));
    scanButtons->addStretch(1);
    infoGrid->addLayout(scanButtons.release(), 3, 0, 1, 2);  // the grid owns it
    infoGrid->setRowStretch(1, 1);
    Pair(Label(built, "Source :"), id(IDC_LIST_SOURCE));
    Pair(Label(built, "Mirroir :"), id(IDC_LIST_MIRROR));
    id(IDC_STATUS)->setAccessibleName(QStringLiteral("Ligne d'état"));

    QGroupBox* delivery = Group(built, "Configuration sortie :");
    auto* deliveryBox = MakeChild<QVBoxLayout>(delivery);
    // Each label above its field: the column stays narrow enough for small screens.
    const std::array<std::pair<const char*, int>, 4> fields{
        {{"&Nom du fichier :", IDC_FILE_NAME},
         {"Emai&l :", IDC_EMAIL},
         {"F&rom :", IDC_FROM},
         {"Ser&veur smtp du fai :", IDC_SMTP_SERVER}}};
    for (const auto& [text, field] : fields) {
        QLabel* label = Label(built, text);
        label->setWordWrap(false);
        deliveryBox->addWidget(label);
        deliveryBox->addWidget(id(field));
        Pair(label, id(field));
    }
    deliveryBox->addSpacing(6);
    deliveryBox->addWidget(id(IDC_SEND_OPTIONS));
    deliveryBox->addStretch(1);
    deliveryBox->addWidget(id(IDC_REPORT));

    auto* grid = MakeChild<QGridLayout>(&dialog);
    grid->addWidget(folders, 0, 0);
    grid->addWidget(output, 0, 1);
    grid->addWidget(info, 1, 0);
    grid->addWidget(delivery, 1, 1);
    auto bottom = std::make_unique<QHBoxLayout>();
    bottom->addWidget(id(IDC_SAVE_SETTINGS));
    bottom->addStretch(1);
    bottom->addWidget(id(IDC_ABOUT));
    bottom->addWidget(id(IDC_QUIT));
    grid->addLayout(bottom.release(), 2, 0, 1, 2);  // the grid owns it
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);

    // The order in which the eye reads the window.
    constexpr std::array kTabOrder{
        IDC_SOURCE,      IDC_BROWSE_SOURCE, IDC_MIRROR,      IDC_BROWSE_MIRROR, IDC_CONTENT_CHECK,
        IDC_CHECK_FILE,  IDC_CHECK_EMAIL,   IDC_LIST_SOURCE, IDC_LIST_MIRROR,   IDC_STATUS,
        IDC_SCAN,        IDC_CANCEL_CLEAR,  IDC_FILE_NAME,   IDC_EMAIL,         IDC_FROM,
        IDC_SMTP_SERVER, IDC_SEND_OPTIONS,  IDC_REPORT,      IDC_SAVE_SETTINGS, IDC_ABOUT,
        IDC_QUIT};
    for (std::size_t i = 1; i < kTabOrder.size(); ++i)
        QWidget::setTabOrder(id(kTabOrder[i - 1]), id(kTabOrder[i]));

    // The template's size was fixed; now it is only where the window opens, room for more
    // rows given, and never more than the screen holds.
    // The least size is set once, here: a layout that kept it up to date would change the
    // window's size hints after it is shown, which the offscreen platform of an unattended run
    // answers with a warning on standard error.
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    const QSize least = dialog.minimumSizeHint();
    const QSize wanted = dialog.size().expandedTo(least) + QSize(0, 120);
    const QScreen* screen = dialog.screen();
    // Room for the window manager's frame and title bar.
    const QSize room =
        screen == nullptr ? wanted : screen->availableGeometry().size() - QSize(16, 48);
    dialog.setMinimumSize(least.boundedTo(room));
    dialog.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog.setSizeGripEnabled(true);
    return wanted.boundedTo(room).expandedTo(least.boundedTo(room));
}

}  // namespace sylke
