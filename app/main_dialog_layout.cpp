#include "app/main_dialog_layout.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <array>
#include <memory>
#include <utility>

#include "app/qt_child.h"
#include "app/control_ids.h"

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

// "Dossier source :" names its field "Dossier source".
QString NameOf(const QLabel& label) {
    QString name = label.text().trimmed();
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    return name.trimmed();
}

// A label names the control after it, for the screen reader and for Alt+letter.
void Pair(QLabel* label, QWidget* field) {
    label->setBuddy(field);
    field->setAccessibleName(NameOf(*label));
}

}  // namespace

QSize LayOutMainDialog(QDialog& dialog, const BuiltDialog& built) {
    const auto id = [&built](int controlId) { return built.byId.at(controlId); };

    QGroupBox* folders = Group(built, "Configuration :");
    auto* folderGrid = MakeChild<QGridLayout>(folders);
    folderGrid->addWidget(Label(built, "Dossier source :"), 0, 0);
    folderGrid->addWidget(id(IDC_SOURCE), 0, 1);
    folderGrid->addWidget(id(IDC_BROWSE_SOURCE), 0, 2);
    folderGrid->addWidget(Label(built, "Dossier mirroir : "), 1, 0);
    folderGrid->addWidget(id(IDC_MIRROR), 1, 1);
    folderGrid->addWidget(id(IDC_BROWSE_MIRROR), 1, 2);
    folderGrid->setColumnStretch(1, 1);
    Pair(Label(built, "Dossier source :"), id(IDC_SOURCE));
    Pair(Label(built, "Dossier mirroir : "), id(IDC_MIRROR));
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

    QGroupBox* info = Group(built, "Informations :");
    auto* infoGrid = MakeChild<QGridLayout>(info);
    infoGrid->addWidget(Label(built, "Source :"), 0, 0);
    infoGrid->addWidget(Label(built, "Mirroir :"), 0, 1);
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
        {{"Nom du fichier :", IDC_FILE_NAME},
         {"Email :", IDC_EMAIL},
         {"From :", IDC_FROM},
         {"Serveur smtp du fai :", IDC_SMTP_SERVER}}};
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
        IDC_SOURCE,       IDC_BROWSE_SOURCE, IDC_MIRROR,        IDC_BROWSE_MIRROR, IDC_CHECK_FILE,
        IDC_CHECK_EMAIL,  IDC_LIST_SOURCE,   IDC_LIST_MIRROR,   IDC_STATUS,        IDC_SCAN,
        IDC_CANCEL_CLEAR, IDC_FILE_NAME,     IDC_EMAIL,         IDC_FROM,          IDC_SMTP_SERVER,
        IDC_SEND_OPTIONS, IDC_REPORT,        IDC_SAVE_SETTINGS, IDC_ABOUT,         IDC_QUIT};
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
    const QSize room = screen == nullptr ? wanted
                                         : screen->availableGeometry().size() - QSize(16, 48);
    dialog.setMinimumSize(least.boundedTo(room));
    dialog.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog.setSizeGripEnabled(true);
    return wanted.boundedTo(room).expandedTo(least.boundedTo(room));
}

}  // namespace sylke
