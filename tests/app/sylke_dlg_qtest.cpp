// The main window against its template, its settings and its simple handlers.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/about_dlg.h"
#include "app/control_ids.h"
#include "app/main_dialog.h"
#include "app/sylke_dlg.h"
#include "message_log.h"
#include "settings/settings_reader.h"

using namespace sylke;

namespace {

// Runs each test in a fresh current folder, so that a "sylke.ini" is found only when written.
class CurrentFolder {
  public:
    // Writes sylke.ini only for non-null settings, so a default QByteArray means no file at all
    // while QByteArray("") writes an empty one. dir_ is declared first, so it exists before the
    // switch.
    explicit CurrentFolder(const QByteArray& settings = {}) : previous_(QDir::currentPath()) {
        QDir::setCurrent(dir_.path());
        if (!settings.isNull()) {
            QFile file(dir_.filePath("sylke.ini"));
            file.open(QIODevice::WriteOnly);
            file.write(settings);
        }
    }
    // The old folder is restored in the body, before dir_ is destroyed, so the temporary folder is
    // no longer current when it is removed. Nested instances restore in reverse order.
    ~CurrentFolder() { QDir::setCurrent(previous_); }

  private:
    QTemporaryDir dir_;
    QString previous_;
};

// Marks table entries for static controls, which carry no controlId property.
constexpr int kNoId = -1;

// Covers the four kinds of widget that show text in the table; check boxes and push buttons both
// go through QAbstractButton, and any other kind, such as a tree or a spin box, gives an empty
// string, matching "" in the table.
QString TextOf(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    return {};
}

// Only widgets with a controlId property count, so static labels never appear; isEnabled is also
// false for a widget whose parent is disabled.
QSet<int> DisabledIds(CSylkeDlg& dialog) {
    QSet<int> ids;
    for (const QWidget* control : dialog.findChildren<QWidget*>())
        if (const QVariant id = control->property("controlId");
            id.isValid() && !control->isEnabled())
            ids.insert(id.toInt());
    return ids;
}

}  // namespace

// Slots ending in _data give the rows for the slot of the same name.
class DialogTest : public QObject {
    Q_OBJECT

  private slots:
    void controls_data();
    void controls();
    void windowAndInitialState();
    void tabOrderFollowsReadingOrder();
    void controlsHaveNames_data();
    void controlsHaveNames();
    void settingsApplied_data();
    void settingsApplied();
    void settingsKeepPathBytes();
    void settingsNotesAreShown();
    void contentCheckHasItsOwnPlace_data();
    void contentCheckHasItsOwnPlace();
    void toggles();
    void scannerRefusesEmptyFolder_data();
    void scannerRefusesEmptyFolder();
    void endings_data();
    void endings();
    void enterPressesTheFocusedButton();
    void aboutBox();
    void systemMenu();
    void systemMenuFromTheKeyboard_data();
    void systemMenuFromTheKeyboard();
    void qtDialogsSpeakFrench();
};

// Every control of the main window, written out here: a wrong id, kind or text fails.
struct ExpectedControl {
    // The id, or kNoId for a static control; the class name is checked with inherits, so a
    // subclass also passes.
    int id;
    const char* className;
    const char* text;
    // Checked only for line edits; 1017 is the one read-only line edit, and controls() also
    // requires it alone to be centred.
    bool readOnly;
};

// Twenty-one entries carry an id, the same count the tab order lists.
const ExpectedControl kExpectedControls[] = {
    {kNoId, "QLabel", "&Dossier source :", false},
    {1003, "QLineEdit", "", false},
    {1005, "QPushButton", "...", false},
    {kNoId, "QLabel", "Dossier m&irroir : ", false},
    {1006, "QLineEdit", "", false},
    {1007, "QPushButton", "...", false},
    {kNoId, "QGroupBox", "Configuration :", false},
    {kNoId, "QGroupBox", "Informations :", false},
    {1010, "QPushButton", "&Scanner", false},
    {1011, "QPushButton", "&Quitter", false},
    {1012, "QPushButton", "A&bout", false},
    {1013, "QPushButton", "&Annuler/Effacer", false},
    {1014, "QPushButton", "&Générer rapport", false},
    {kNoId, "QLabel", "Emai&l :", false},
    {1015, "QLineEdit", "", false},
    {kNoId, "QLabel", "Ser&veur smtp du fai :", false},
    {1016, "QLineEdit", "", false},
    {1017, "QLineEdit", "", true},
    {1009, "QTreeWidget", "", false},
    {1021, "QTreeWidget", "", false},
    {kNoId, "QLabel", "Source :", false},
    {kNoId, "QLabel", "Mirroir :", false},
    {kNoId, "QGroupBox", "Type de sortie :", false},
    {1022, "QCheckBox", "&Fichier", false},
    {1023, "QCheckBox", "E&mail", false},
    {kNoId, "QGroupBox", "Configuration sortie :", false},
    {1025, "QLineEdit", "", false},
    {kNoId, "QLabel", "F&rom :", false},
    {kNoId, "QLabel", "&Nom du fichier :", false},
    {1026, "QLineEdit", "", false},
    {1027, "QPushButton", "&Options d'envoi...", false},
    {1028, "QPushButton", "&Enregistrer la configuration...", false},
    {kNoId, "QLabel", "&Contenu :", false},
    {1029, "QSpinBox", "", false},
};

// Each row is named by the control's text, or by its id when the text is empty, for example
// "1003"; the two "..." buttons share a name.
void DialogTest::controls_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < std::size(kExpectedControls); ++i) {
        const ExpectedControl& c = kExpectedControls[i];
        QTest::newRow(c.text[0] != '\0' ? c.text : QByteArray::number(c.id).constData())
            << static_cast<int>(i);
    }
}

// Every control: its id, kind, text and read-only state; no control beyond them has an id.
void DialogTest::controls() {
    // One row checks one table entry, then the id count of the whole window.
    QFETCH(int, index);
    CurrentFolder folder;
    CSylkeDlg dialog;
    const ExpectedControl& expected = kExpectedControls[index];
    QWidget* widget = nullptr;
    if (expected.id != kNoId) {
        // A control with an id must be found by Control(), have its decimal id as object name and
        // in controlId, and take focus by Tab and click.
        widget = dialog.Control(expected.id);
        QVERIFY(widget != nullptr);
        QCOMPARE(widget->objectName(), QString::number(expected.id));
        QCOMPARE(widget->property("controlId").toInt(), expected.id);
        QCOMPARE(widget->focusPolicy(), Qt::StrongFocus);
    } else {
        // Static controls are found by their text.
        for (QWidget* child : dialog.findChildren<QWidget*>())
            if (child->window() == &dialog && TextOf(child) == QString::fromUtf8(expected.text))
                widget = child;
        // Only widgets whose own window is the main window are searched; when several match, the
        // last found is kept. Static controls carry no id and never take focus.
        QVERIFY(widget != nullptr);
        QVERIFY(!widget->property("controlId").isValid());
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
    }
    QVERIFY(widget->inherits(expected.className));
    QCOMPARE(TextOf(widget), QString::fromUtf8(expected.text));
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QCOMPARE(edit->isReadOnly(), expected.readOnly);
        // Only the entry with id 1017 is centred horizontally.
        QCOMPARE(edit->alignment().testFlag(Qt::AlignHCenter), expected.id == 1017);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // No button is default or auto-default, so Enter in a field presses nothing; the endings
        // test relies on this.
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
    QVERIFY(widget->isEnabled());
    // With 21 ids in the table, exactly 21 widgets may carry controlId, so an extra id anywhere
    // fails every row.
    int withIds = 0;
    for (const QWidget* child : dialog.findChildren<QWidget*>())
        withIds += child->property("controlId").isValid() ? 1 : 0;
    int expectedIds = 0;
    for (const ExpectedControl& c : kExpectedControls) expectedIds += c.id != kNoId ? 1 : 0;
    QCOMPARE(withIds, expectedIds);
}

void DialogTest::windowAndInitialState() {
    CurrentFolder folder;
    CSylkeDlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Sylke v 2.2"));
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    // Resizable, and it opens as large as it always did.
    QVERIFY(dialog.minimumSize() != dialog.maximumSize());
    // The font-based size for 509 by 245 is the lower bound, capped by the screen less 16 pixels
    // in width and 48 in height: with a 1024-pixel-wide screen, a text width of 1200 requires only
    // 1008.
    const QSize text = DialogTextSize(dialog.font(), 509, 245);
    const QSize screen = dialog.screen()->availableGeometry().size();
    QVERIFY(dialog.width() >= std::min(text.width(), screen.width() - 16));
    QVERIFY(dialog.height() >= std::min(text.height(), screen.height() - 48));
    QVERIFY(dialog.width() <= screen.width() && dialog.height() <= screen.height());
    QVERIFY(dialog.width() >= dialog.minimumSizeHint().width());
    // The window's font is 8 points, which also feeds the size computed above.
    QCOMPARE(dialog.font().pointSize(), 8);
    QVERIFY(!dialog.windowIcon().isNull());
    // The icon must provide a 32 by 32 pixmap.
    QCOMPARE(dialog.windowIcon().pixmap(32, 32).size(), QSize(32, 32));

    for (int id : {IDC_LIST_SOURCE, IDC_LIST_MIRROR}) {
        auto* list = qobject_cast<QTreeWidget*>(dialog.Control(id));
        // A narrow column for the marks of the lines that differ, then the listing's own two.
        QCOMPARE(list->columnCount(), 3);
        QCOMPARE(list->headerItem()->text(0), QString());
        QCOMPARE(list->headerItem()->text(1), QStringLiteral("Repertoire"));
        QCOMPARE(list->headerItem()->text(2), QStringLiteral("Taille (Ko)"));
        // The mark column stays under 60 pixels, while the name column stretches to fill the rest.
        QVERIFY(list->columnWidth(0) < 60);
        QCOMPARE(list->header()->sectionResizeMode(1), QHeaderView::Stretch);
        // Long paths lose their start rather than their end, so the file name stays readable.
        QCOMPARE(list->textElideMode(), Qt::ElideLeft);
        QVERIFY(list->headerItem()->textAlignment(2) & Qt::AlignRight);
        // Sorting is off, so rows stay in the order they were added.
        QVERIFY(!list->isSortingEnabled());
        QCOMPARE(list->topLevelItemCount(), 0);
    }
    // With no sylke.ini, every text field starts empty.
    for (int id :
         {IDC_SOURCE, IDC_MIRROR, IDC_EMAIL, IDC_SMTP_SERVER, IDC_STATUS, IDC_FROM, IDC_FILE_NAME})
        QCOMPARE(dialog.ControlText(id), std::string());
    QVERIFY(!dialog.IsChecked(IDC_CHECK_FILE));
    QVERIFY(!dialog.IsChecked(IDC_CHECK_EMAIL));
    QVERIFY(!dialog.ScanRunning());
    QCOMPARE(dialog.ElapsedSeconds(), 0);
}

// Tab goes as the eye reads: each band of the window from left to right, top to bottom. Every
// control has a name for a screen reader, a field its label's.
void DialogTest::tabOrderFollowsReadingOrder() {
    CurrentFolder folder;
    CSylkeDlg dialog;
    const QList<int> expected{
        IDC_SOURCE,      IDC_BROWSE_SOURCE, IDC_MIRROR,      IDC_BROWSE_MIRROR, IDC_CONTENT_CHECK,
        IDC_CHECK_FILE,  IDC_CHECK_EMAIL,   IDC_LIST_SOURCE, IDC_LIST_MIRROR,   IDC_STATUS,
        IDC_SCAN,        IDC_CANCEL_CLEAR,  IDC_FILE_NAME,   IDC_EMAIL,         IDC_FROM,
        IDC_SMTP_SERVER, IDC_SEND_OPTIONS,  IDC_REPORT,      IDC_SAVE_SETTINGS, IDC_ABOUT,
        IDC_QUIT};
    QList<int> actual;
    // Follows the real focus chain from the first control, skipping widgets without an id, such as
    // static labels or the inner parts of a list or spin box.
    QWidget* widget = dialog.Control(expected.front());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        actual << widget->property("controlId").toInt();
        do widget = widget->nextInFocusChain();
        while (!widget->property("controlId").isValid());
    }
    QCOMPARE(actual, expected);
    // The reading order is also the order on the screen.
    for (qsizetype i = 1; i < expected.size(); ++i) {
        const QWidget* before = dialog.Control(expected[i - 1]);
        const QWidget* after = dialog.Control(expected[i]);
        const QPoint a = before->mapTo(&dialog, QPoint(0, 0));
        const QPoint b = after->mapTo(&dialog, QPoint(0, 0));
        QVERIFY2(b.y() > a.y() - before->height() || b.x() > a.x(),
                 qPrintable(QStringLiteral("%1 before %2").arg(expected[i - 1]).arg(expected[i])));
    }
}

// Columns are the control id and the accessible name it must carry.
void DialogTest::controlsHaveNames_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("source field") << int(IDC_SOURCE) << "Dossier source";
    QTest::newRow("mirror field") << int(IDC_MIRROR) << "Dossier mirroir";
    QTest::newRow("source picker") << int(IDC_BROWSE_SOURCE) << "Choisir le dossier source";
    QTest::newRow("mirror picker") << int(IDC_BROWSE_MIRROR) << "Choisir le dossier mirroir";
    QTest::newRow("source listing") << int(IDC_LIST_SOURCE) << "Source";
    QTest::newRow("mirror listing") << int(IDC_LIST_MIRROR) << "Mirroir";
    QTest::newRow("status line") << int(IDC_STATUS) << "Ligne d'état";
    QTest::newRow("file name") << int(IDC_FILE_NAME) << "Nom du fichier";
    QTest::newRow("e-mail") << int(IDC_EMAIL) << "Email";
    QTest::newRow("from") << int(IDC_FROM) << "From";
    QTest::newRow("smtp server") << int(IDC_SMTP_SERVER) << "Serveur smtp du fai";
    // Not "Email" twice: the box chooses an output, the field holds the addresses.
    QTest::newRow("file box") << int(IDC_CHECK_FILE) << "Sortie Fichier";
    QTest::newRow("e-mail box") << int(IDC_CHECK_EMAIL) << "Sortie Email";
    QTest::newRow("content check") << int(IDC_CONTENT_CHECK) << "Vérification du contenu";
}

void DialogTest::controlsHaveNames() {
    QFETCH(int, id);
    QFETCH(QString, name);
    CurrentFolder folder;
    CSylkeDlg dialog;
    QCOMPARE(dialog.Control(id)->accessibleName(), name);
    // A field's label leads to it (Alt+letter, and what Qt itself announces).
    if (qobject_cast<QLineEdit*>(dialog.Control(id)) != nullptr && id != IDC_STATUS) {
        bool labelled = false;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            labelled = labelled || label->buddy() == dialog.Control(id);
        QVERIFY(labelled);
    }
}

// Columns are the file's text, the expected file and e-mail boxes and the ids expected to be
// disabled. 0 means e-mail only, 1 file only, 2 both; a missing file and 3 both leave the boxes
// unchecked.
void DialogTest::settingsApplied_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("email");
    QTest::addColumn<QList<int>>("disabled");
    const QList<int> mailFields{IDC_EMAIL, IDC_SMTP_SERVER, IDC_FROM};
    QTest::newRow("no file") << QByteArray() << false << false << QList<int>{};
    QTest::newRow("0: e-mail") << QByteArray("type_sortie=0\n") << false << true
                               << QList<int>{IDC_FILE_NAME};
    // A CRLF ending and, below, a trailing blank after the value are still read as 1.
    QTest::newRow("1: file") << QByteArray("type_sortie=1\r\n") << true << false << mailFields;
    QTest::newRow("2: both") << QByteArray("type_sortie=2\n") << true << true << QList<int>{};
    // A key given twice takes its last value.
    QTest::newRow("0 then 1: the last wins")
        << QByteArray("type_sortie=0\ntype_sortie=1\n") << true << false << mailFields;
    QTest::newRow("trailing blank")
        << QByteArray("type_sortie=1 \n") << true << false << mailFields;
    QTest::newRow("3: both unchecked")
        << QByteArray("type_sortie=3\n") << false << false << QList<int>{};
}

void DialogTest::settingsApplied() {
    QFETCH(QByteArray, settings);
    QFETCH(bool, file);
    QFETCH(bool, email);
    QFETCH(QList<int>, disabled);
    CurrentFolder folder(settings);
    CSylkeDlg dialog;
    QCOMPARE(dialog.IsChecked(IDC_CHECK_FILE), file);
    QCOMPARE(dialog.IsChecked(IDC_CHECK_EMAIL), email);
    // Compared as sets, so the order of the expected ids does not matter.
    QCOMPARE(DisabledIds(dialog), QSet<int>(disabled.begin(), disabled.end()));
}

// What the file could not give is said, as -auto says it, not silently dropped.
void DialogTest::settingsNotesAreShown() {
    // One invalid value and one unknown key, then a valid source line that must still be applied.
    CurrentFolder folder("type_sortie=3\ndestination=/x\nsource=/s\n");
    CSylkeDlg dialog;
    std::vector<std::pair<std::string, std::string>> boxes;
    // The hook is set after the constructor, so notes that arrive later, from the event loop, are
    // caught; QTRY_COMPARE waits for that.
    dialog.SetMessageHook([&](const std::string& text, const std::string& caption, MessageIcon) {
        boxes.emplace_back(text, caption);
    });
    QTRY_COMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].second, std::string("sylke.ini"));
    // Notes go into one box, one line each, each naming the file and its line number.
    QCOMPARE(boxes[0].first,
             std::string("sylke.ini ligne 1 : type_sortie « 3 » invalide : 0 (email), 1 (fichier) "
                         "ou 2 (les deux) attendu\nsylke.ini ligne 2 : clé inconnue « destination "
                         "», ligne ignorée"));
    QCOMPARE(dialog.ControlText(IDC_SOURCE), std::string("/s"));

    // A file with no problems; the 50 ms wait gives a note time to arrive, and none may.
    CurrentFolder clean("source=/s\n");
    CSylkeDlg quiet;
    bool boxed = false;
    quiet.SetMessageHook(
        [&](const std::string&, const std::string&, MessageIcon) { boxed = true; });
    QTest::qWait(50);
    QVERIFY(!boxed);
}

void DialogTest::settingsKeepPathBytes() {
    // The last byte is not valid UTF-8 on its own, so ControlText must return the file's bytes
    // unchanged rather than text decoded from them.
    const QByteArray latin1Path("/tmp/caf\xe9");
    CurrentFolder folder("source=" + latin1Path + "\nmirroir=/srv/miroir\nemail=a@b.example\n");
    CSylkeDlg dialog;
    QCOMPARE(dialog.ControlText(IDC_SOURCE), latin1Path.toStdString());
    QCOMPARE(dialog.ControlText(IDC_MIRROR), std::string("/srv/miroir"));
    QCOMPARE(dialog.ControlText(IDC_EMAIL), std::string("a@b.example"));
    // An edit by the user replaces the bytes with what is shown.
    auto* email = qobject_cast<QLineEdit*>(dialog.Control(IDC_EMAIL));
    // Once the field is edited, ControlText gives the UTF-8 of what is shown.
    email->setText(QStringLiteral("é@b.example"));
    QCOMPARE(dialog.ControlText(IDC_EMAIL), std::string("é@b.example"));
}

// The content check is set in the window itself, with what each value costs beside it, and
// is what the scan and a saved configuration take.
void DialogTest::contentCheckHasItsOwnPlace_data() {
    // Columns are the file's text, the spin box's shown text and the cost label expected beside
    // it; value N shows "1 tranche sur N", and an empty file shows "aucune".
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("cost");
    QTest::newRow("none") << QByteArray("") << "aucune"
                          << "noms, tailles et dates seulement";
    QTest::newRow("all at once") << QByteArray("verification_contenu=1\n") << "1 tranche sur 1"
                                 << "relit tout le contenu à chaque scan (long)";
    QTest::newRow("a month") << QByteArray("verification_contenu=30\n") << "1 tranche sur 30"
                             << "relit 1/30 du contenu par scan, le tout en 30 scans";
}

void DialogTest::contentCheckHasItsOwnPlace() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, shown);
    QFETCH(QString, cost);
    CurrentFolder folder(settings);
    CSylkeDlg dialog;
    auto* box = qobject_cast<QSpinBox*>(dialog.Control(IDC_CONTENT_CHECK));
    QCOMPARE(box->text(), shown);
    QVERIFY(!box->toolTip().isEmpty());
    bool costShown = false;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        costShown = costShown || label->text() == cost;
    QVERIFY2(costShown, qPrintable(cost));
    // The value set in the window is what both the settings read from the fields and the scan
    // request built from them carry.
    box->setValue(7);
    QCOMPARE(dialog.FieldSettings().contentSlices, 7u);
    QCOMPARE(ScanRequestOf(dialog.FieldSettings(), false).content.slices, 7u);
}

void DialogTest::toggles() {
    // Both outputs start checked, with an e-mail address already filled in.
    CurrentFolder folder("type_sortie=2\nemail=x@y.example\n");
    CSylkeDlg dialog;
    auto* file = qobject_cast<QCheckBox*>(dialog.Control(IDC_CHECK_FILE));
    auto* email = qobject_cast<QCheckBox*>(dialog.Control(IDC_CHECK_EMAIL));
    const QSet<int> mailFields{IDC_EMAIL, IDC_SMTP_SERVER, IDC_FROM};

    // Unchecking the file box disables only the file name; unchecking e-mail as well disables the
    // mail fields too.
    file->click();
    QVERIFY(!file->isChecked());
    QCOMPARE(DisabledIds(dialog), QSet<int>{IDC_FILE_NAME});
    email->click();
    QCOMPARE(DisabledIds(dialog), QSet<int>{IDC_FILE_NAME} + mailFields);
    // Disabled fields keep their texts, which the report still reads.
    QCOMPARE(dialog.ControlText(IDC_EMAIL), std::string("x@y.example"));
    // Checking both again enables every control.
    file->click();
    email->click();
    QCOMPARE(DisabledIds(dialog), QSet<int>{});
}

// Each row leaves the source or the mirror empty, or both.
void DialogTest::scannerRefusesEmptyFolder_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::newRow("both empty") << QByteArray();
    QTest::newRow("mirror empty") << QByteArray("source=/tmp\n");
    QTest::newRow("source empty") << QByteArray("mirroir=/tmp\n");
}

void DialogTest::scannerRefusesEmptyFolder() {
    QFETCH(QByteArray, settings);
    CurrentFolder folder(settings);
    CSylkeDlg dialog;
    MessageLog log;
    log.Attach(dialog);
    // Rows added before the click show whether the click touches the listings.
    dialog.AppendRow(ListingId::Source, {"/x/a", "1"}, {});
    dialog.AppendRow(ListingId::Mirror, {"/y/a", "1"}, {});

    qobject_cast<QPushButton*>(dialog.Control(IDC_SCAN))->click();

    // Exactly one error box with the refusal text, no scan, and both listings emptied, even though
    // the scan was refused.
    QCOMPARE(log.boxes.size(), std::size_t{1});
    QCOMPARE(log.boxes[0].text, std::string("Selectionner un dossier source et destination"));
    QCOMPARE(log.boxes[0].caption, std::string("Erreur"));
    QCOMPARE(log.boxes[0].icon, MessageIcon::Error);
    QVERIFY(!dialog.ScanRunning());
    const ScanResult listings = dialog.Result();
    QVERIFY(listings.source.empty());
    QVERIFY(listings.mirror.empty());
}

// Columns are the key pressed and the control holding focus.
void DialogTest::endings_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("focus");
    QTest::newRow("Enter in an output field") << int(Qt::Key_Return) << int(IDC_EMAIL);
    QTest::newRow("keypad Enter in an output field") << int(Qt::Key_Enter) << int(IDC_FROM);
    QTest::newRow("Enter on a listing") << int(Qt::Key_Return) << int(IDC_LIST_SOURCE);
    QTest::newRow("Escape in a field") << int(Qt::Key_Escape) << int(IDC_FILE_NAME);
    QTest::newRow("Escape on a button") << int(Qt::Key_Escape) << int(IDC_SCAN);
    QTest::newRow("Escape on a listing") << int(Qt::Key_Escape) << int(IDC_LIST_MIRROR);
}

// Enter and Escape never end the window: they would throw away a scan and what was typed.
void DialogTest::endings() {
    QFETCH(int, key);
    QFETCH(int, focus);
    CurrentFolder folder("email=admin@example.org\n");
    CSylkeDlg dialog;
    dialog.AppendRow(ListingId::Source, {"/x/a", "1"}, {});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // finished must not fire, the window stays visible and both the typed e-mail and the listing
    // row survive.
    QSignalSpy finished(&dialog, &QDialog::finished);
    QWidget* target = dialog.Control(focus);
    target->setFocus();
    QTest::keyClick(target, static_cast<Qt::Key>(key));
    QCOMPARE(finished.size(), 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.ControlText(IDC_EMAIL), std::string("admin@example.org"));
    QCOMPARE(dialog.Result().source.size(), std::size_t{1});
}

// Enter presses the focused button, as a click does; "Quitter" and the close box end the window.
void DialogTest::enterPressesTheFocusedButton() {
    CurrentFolder folder;
    CSylkeDlg dialog;
    dialog.AppendRow(ListingId::Source, {"/x/a", "1"}, {});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy finished(&dialog, &QDialog::finished);
    QWidget* clear = dialog.Control(IDC_CANCEL_CLEAR);
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Return);
    // The clear button's handler ran, since the listing is empty afterwards.
    QVERIFY(dialog.Result().source.empty());  // "Annuler/Effacer" ran
    QCOMPARE(finished.size(), 0);

    QWidget* quit = dialog.Control(IDC_QUIT);
    quit->setFocus();
    QTest::keyClick(quit, Qt::Key_Return);
    QCOMPARE(finished.size(), 1);
    // The window ends with code 0, the value of QDialog::Rejected.
    QCOMPARE(finished.at(0).at(0).toInt(), 0);

    CSylkeDlg other;
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QSignalSpy closed(&other, &QDialog::finished);
    // close() returns true when the close is accepted; finished then fires once and the window is
    // hidden.
    QVERIFY(other.close());  // the close box
    QCOMPARE(closed.size(), 1);
    QVERIFY(!other.isVisible());
}

void DialogTest::aboutBox() {
    CAboutDlg about;
    QCOMPARE(about.windowTitle(), QStringLiteral("À propos de Sylke"));
    QCOMPARE(about.Icon()->pixmap().size(), QSize(32, 32));
    // A no-break space keeps "version" and its number together on one line.
    QCOMPARE(about.Version()->text(), QStringLiteral("Sylke version\u00a02.2"));
    QVERIFY(!about.Tagline()->text().isEmpty());
    QPushButton* ok = about.Ok();
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(about.findChildren<QPushButton*>().size(), 1);
    // Laid out: the texts whole, the button right of them, the box no larger than it needs.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(about.Version()->width() >= about.Version()->sizeHint().width());
    QVERIFY(ok->x() >= about.Tagline()->geometry().right());
    // The box takes exactly its size hint, so it is no larger than its content needs.
    QCOMPARE(about.size(), about.sizeHint());
    about.hide();
    QSignalSpy finished(&about, &QDialog::finished);
    // open() does not block, so the click can follow and end the box with Accepted.
    about.open();
    ok->click();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
}

void DialogTest::systemMenu() {
    CurrentFolder folder;
    CSylkeDlg dialog;
    const std::unique_ptr<QMenu> menu = dialog.CreateSystemMenu();
    const QList<QAction*> actions = menu->actions();
    // Four entries: a separator, then About, save the configuration and send options.
    QCOMPARE(actions.size(), 4);
    QVERIFY(actions[0]->isSeparator());
    QCOMPARE(actions[1]->text(), QStringLiteral("&À propos de Sylke..."));
    QCOMPARE(actions[1]->data().toUInt(), 0x0010u);
    QCOMPARE(actions[2]->text(), QStringLiteral("Enregistrer la configuration..."));
    QCOMPARE(actions[3]->text(), QStringLiteral("Options d'envoi..."));

    // Both the menu entry and "About" open the about box.
    const auto aboutOpens = [&](const std::function<void()>& trigger) {
        // The check is queued before the trigger, which blocks while the about box runs, and
        // accept() ends the box so the trigger can return.
        bool seen = false;
        QTimer::singleShot(0, [&] {
            if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
                seen = about->windowTitle() == QStringLiteral("À propos de Sylke");
                about->accept();
            }
        });
        trigger();
        return seen;
    };
    QVERIFY(aboutOpens([&] { actions[1]->trigger(); }));
    QVERIFY(aboutOpens([&] { qobject_cast<QPushButton*>(dialog.Control(IDC_ABOUT))->click(); }));
}

// Columns are the key, its modifiers as an int and the control holding focus.
void DialogTest::systemMenuFromTheKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("focus");
    QTest::newRow("Shift+F10 on a button")
        << int(Qt::Key_F10) << int(Qt::ShiftModifier) << int(IDC_SCAN);
    QTest::newRow("Menu key on a listing") << int(Qt::Key_Menu) << 0 << int(IDC_LIST_SOURCE);
    QTest::newRow("Shift+F10 in a field")
        << int(Qt::Key_F10) << int(Qt::ShiftModifier) << int(IDC_FROM);
}

// The context menu is for the keyboard too.
void DialogTest::systemMenuFromTheKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, focus);
    CurrentFolder folder;
    CSylkeDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QStringList entries;
    // The 100 ms delay gives the popup time to open; its entries are read and the menu is closed
    // so the test can go on.
    QTimer::singleShot(100, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) entries << action->text();
            menu->close();
        }
    });
    QWidget* target = dialog.Control(focus);
    target->setFocus();
    QTest::keyClick(target, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    // Waits until the queued call has seen a menu; the window must still be open afterwards.
    QTRY_VERIFY(!entries.isEmpty());
    QVERIFY(entries.contains(QStringLiteral("Enregistrer la configuration...")));
    QVERIFY(entries.contains(QStringLiteral("Options d'envoi...")));
    QVERIFY(dialog.isVisible());
}

// The file and folder dialogs are Qt's own; their texts come from Qt's French translation.
void DialogTest::qtDialogsSpeakFrench() {
    CurrentFolder folder;
    CSylkeDlg dialog;
    // Both texts are read after the main window is built, and a missing French translation file
    // skips the checks rather than failing them.
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_fr.qm"))
        QSKIP("Qt's French translation is not installed (qt6-translations-l10n)");
    QCOMPARE(cancel, QStringLiteral("Annuler"));
    QVERIFY2(lookIn != QStringLiteral("Look in:"), qPrintable(lookIn));
}

// Creates the QApplication and runs every slot; the moc file is included because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(DialogTest)
#include "sylke_dlg_qtest.moc"
