#include "app/main_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>
#include <memory>
#include <utility>

#include "app/control_ids.h"
#include "app/qt_child.h"
#include "core/content/content_result.h"

namespace sylke {
namespace {

// A control the code reaches by its id; Tab stops on it.
template <class W, class... Args>
W* Control(MainDialogControls& controls, QWidget* parent, int id, Args&&... args) {
    W* widget = MakeChild<W>(parent, std::forward<Args>(args)...);
    widget->setObjectName(QString::number(id));
    widget->setProperty("controlId", id);
    widget->setFocusPolicy(Qt::StrongFocus);
    controls.byId.emplace(id, widget);
    return widget;
}

QPushButton* Button(MainDialogControls& controls, QWidget* parent, int id, const char* text) {
    auto* button = Control<QPushButton>(controls, parent, id, QString::fromUtf8(text));
    // No button of Sylke's windows is pressed by Enter.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLineEdit* Field(MainDialogControls& controls, QWidget* parent, int id) {
    return Control<QLineEdit>(controls, parent, id);
}

QTreeWidget* List(MainDialogControls& controls, QWidget* parent, int id) {
    auto* list = Control<QTreeWidget>(controls, parent, id);
    list->setRootIsDecorated(false);
    list->setSortingEnabled(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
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

// The folders to compare and the content check.
QGroupBox* FoldersBox(MainDialogControls& c, QWidget* parent) {
    auto* box = MakeChild<QGroupBox>(parent, QStringLiteral("Configuration :"));
    auto* grid = MakeChild<QGridLayout>(box);
    const auto folderRow = [&](int row, const char* label, int field, int browse,
                               const char* browseName) {
        QLabel* name = MakeLabel(box, QString::fromUtf8(label));
        grid->addWidget(name, row, 0);
        grid->addWidget(Field(c, box, field), row, 1);
        QPushButton* button = Button(c, box, browse, "...");
        grid->addWidget(button, row, 2);
        Pair(name, c.byId.at(field));
        button->setAccessibleName(QString::fromUtf8(browseName));
        button->setToolTip(QString::fromUtf8(browseName));
        // "..." needs little room; the field beside it takes the rest.
        const QFontMetrics metrics = button->fontMetrics();
        button->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("...")) +
                              4 * metrics.averageCharWidth());
    };
    folderRow(0, "&Dossier source :", IDC_SOURCE, IDC_BROWSE_SOURCE, "Choisir le dossier source");
    folderRow(1, "Dossier m&irroir : ", IDC_MIRROR, IDC_BROWSE_MIRROR,
              "Choisir le dossier mirroir");
    QLabel* contentLabel = MakeLabel(box, QStringLiteral("&Contenu :"));
    grid->addWidget(contentLabel, 2, 0);
    auto* content = Control<QSpinBox>(c, box, IDC_CONTENT_CHECK);
    auto* cost = MakeChild<QLabel>(box);
    auto contentRow = std::make_unique<QHBoxLayout>();
    contentRow->addWidget(content);
    contentRow->addWidget(cost, 1);
    grid->addLayout(contentRow.release(), 2, 1, 1, 2);  // the grid owns it
    SetUpContentCheck(*content, *cost);
    grid->setColumnStretch(1, 1);
    Pair(contentLabel, content);
    content->setAccessibleName(QStringLiteral("Vérification du contenu"));
    return box;
}

// Which outputs the report goes to.
QGroupBox* OutputBox(MainDialogControls& c, QWidget* parent) {
    auto* box = MakeChild<QGroupBox>(parent, QStringLiteral("Type de sortie :"));
    auto* column = MakeChild<QVBoxLayout>(box);
    // Not the e-mail field's name: the box chooses the output, the field holds addresses.
    auto* file = Control<QCheckBox>(c, box, IDC_CHECK_FILE, QStringLiteral("&Fichier"));
    file->setAccessibleName(QStringLiteral("Sortie Fichier"));
    auto* mail = Control<QCheckBox>(c, box, IDC_CHECK_EMAIL, QStringLiteral("E&mail"));
    mail->setAccessibleName(QStringLiteral("Sortie Email"));
    column->addWidget(file);
    column->addWidget(mail);
    return box;
}

// The two listings, the status line and the scan's buttons.
QGroupBox* InformationBox(MainDialogControls& c, QWidget* parent) {
    auto* box = MakeChild<QGroupBox>(parent, QStringLiteral("Informations :"));
    auto* grid = MakeChild<QGridLayout>(box);
    const auto listing = [&](int column, const char* label, int field, int id) {
        QTreeWidget* list = List(c, box, id);
        auto head = std::make_unique<QHBoxLayout>();
        QLabel* name = MakeLabel(box, QString::fromUtf8(label));
        head->addWidget(name);
        head->addWidget(
            MakeChild<RootLabel>(box, *qobject_cast<QLineEdit*>(c.byId.at(field)), *list), 1);
        grid->addLayout(head.release(), 0, column);  // the grid owns it
        grid->addWidget(list, 1, column);
        Pair(name, list);
    };
    listing(0, "Source :", IDC_SOURCE, IDC_LIST_SOURCE);
    listing(1, "Mirroir :", IDC_MIRROR, IDC_LIST_MIRROR);
    QLineEdit* status = Field(c, box, IDC_STATUS);
    status->setReadOnly(true);
    status->setAlignment(Qt::AlignCenter);
    status->setAccessibleName(QStringLiteral("Ligne d'état"));
    grid->addWidget(status, 2, 0, 1, 2);
    auto buttons = std::make_unique<QHBoxLayout>();
    buttons->addWidget(Button(c, box, IDC_SCAN, "&Scanner"));
    buttons->addWidget(Button(c, box, IDC_CANCEL_CLEAR, "&Annuler/Effacer"));
    buttons->addStretch(1);
    grid->addLayout(buttons.release(), 3, 0, 1, 2);  // the grid owns it
    grid->setRowStretch(1, 1);
    return box;
}

// Where the report goes: the file's name, the mail's addresses and server.
QGroupBox* DeliveryBox(MainDialogControls& c, QWidget* parent) {
    auto* box = MakeChild<QGroupBox>(parent, QStringLiteral("Configuration sortie :"));
    auto* column = MakeChild<QVBoxLayout>(box);
    // Each label above its field: the column stays narrow enough for small screens.
    const std::array<std::pair<const char*, int>, 4> fields{
        {{"&Nom du fichier :", IDC_FILE_NAME},
         {"Emai&l :", IDC_EMAIL},
         {"F&rom :", IDC_FROM},
         {"Ser&veur smtp du fai :", IDC_SMTP_SERVER}}};
    for (const auto& [text, id] : fields) {
        QLabel* label = MakeLabel(box, QString::fromUtf8(text));
        QLineEdit* field = Field(c, box, id);
        column->addWidget(label);
        column->addWidget(field);
        Pair(label, field);
    }
    column->addSpacing(6);
    column->addWidget(Button(c, box, IDC_SEND_OPTIONS, "&Options d'envoi..."));
    column->addStretch(1);
    column->addWidget(Button(c, box, IDC_REPORT, "&Générer rapport"));
    return box;
}

// Where the window opens: as large as it always opened (127 1/4 average letters by 30 5/8 lines),
// with room for more rows, never less than its content needs nor more than the screen holds.
QSize OpeningSize(QDialog& dialog) {
    const QSize least = dialog.minimumSizeHint();
    const QSize wanted = DialogTextSize(dialog.font(), 509, 245).expandedTo(least) + QSize(0, 120);
    const QScreen* screen = dialog.screen();
    // Room for the window manager's frame and title bar.
    const QSize room =
        screen == nullptr ? wanted : screen->availableGeometry().size() - QSize(16, 48);
    dialog.setMinimumSize(least.boundedTo(room));
    return wanted.boundedTo(room).expandedTo(least.boundedTo(room));
}

}  // namespace

QSize DialogTextSize(const QFont& font, int quarterLetters, int eighthLines) {
    const QFontMetrics metrics(font);
    const int letter = (metrics.horizontalAdvance(QStringLiteral(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) +
                        26) /
                       52;
    // Rounded to nearest.
    return {(quarterLetters * letter * 2 + 4) / 8, (eighthLines * metrics.height() * 2 + 8) / 16};
}

QFont DialogFont() {
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QLabel* MakeLabel(QWidget* parent, const QString& text) {
    auto* label = MakeChild<QLabel>(parent, text);
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

MainDialogControls BuildMainDialog(QDialog& dialog) {
    dialog.setWindowTitle(QStringLiteral("Sylke v 2.2"));
    dialog.setFont(DialogFont());
    MainDialogControls c;
    // Made in the order of the grid, so that the mirror's listing can follow its field.
    QGroupBox* folders = FoldersBox(c, &dialog);
    QGroupBox* output = OutputBox(c, &dialog);
    QGroupBox* info = InformationBox(c, &dialog);
    QGroupBox* delivery = DeliveryBox(c, &dialog);
    c.byId.at(IDC_EMAIL)->setToolTip(
        QStringLiteral("Une ou plusieurs adresses, séparées par « , » ou « ; »"));

    auto* grid = MakeChild<QGridLayout>(&dialog);
    grid->addWidget(folders, 0, 0);
    grid->addWidget(output, 0, 1);
    grid->addWidget(info, 1, 0);
    grid->addWidget(delivery, 1, 1);
    auto bottom = std::make_unique<QHBoxLayout>();
    bottom->addWidget(Button(c, &dialog, IDC_SAVE_SETTINGS, "&Enregistrer la configuration..."));
    bottom->addStretch(1);
    bottom->addWidget(Button(c, &dialog, IDC_ABOUT, "A&bout"));
    bottom->addWidget(Button(c, &dialog, IDC_QUIT, "&Quitter"));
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
        QWidget::setTabOrder(c.byId.at(kTabOrder[i - 1]), c.byId.at(kTabOrder[i]));

    // The least size is set once, here: a layout that kept it up to date would change the
    // window's size hints after it is shown, which the offscreen platform of an unattended run
    // answers with a warning on standard error.
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    c.openingSize = OpeningSize(dialog);
    dialog.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog.setSizeGripEnabled(true);
    return c;
}

}  // namespace sylke
