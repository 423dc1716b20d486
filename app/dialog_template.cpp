/*
 * Holds the main window and about box templates as constant control tables, together with the
 * conversion of their dialog units to pixels. Each table gives every control's id, kind, text and
 * rectangle in template order. BuildDialog turns that order into the tab order. The horizontal
 * base unit is the dialog font's average letter width and the vertical base unit is its line
 * height, so the layout scales with the font.
 */
#include "app/dialog_template.h"

#include <QFont>
#include <QFontMetrics>
#include <array>

#include "app/control_ids.h"

namespace sylke {
namespace {

using K = ControlKind;

// Rectangles are x, y, width and height in dialog units. Labels and group boxes carry kNoId, so
// they never take focus.
constexpr std::array kMainControls{
    ControlTemplate{kNoId, K::Label, "&Dossier source :", 12, 18, 57, 12},
    ControlTemplate{IDC_SOURCE, K::Edit, "", 81, 18, 245, 12, kStyleBorder},
    ControlTemplate{IDC_BROWSE_SOURCE, K::PushButton, "...", 345, 18, 15, 12},
    ControlTemplate{kNoId, K::Label, "Dossier m&irroir : ", 12, 35, 57, 12},
    ControlTemplate{IDC_MIRROR, K::Edit, "", 81, 35, 245, 12, kStyleBorder},
    ControlTemplate{IDC_BROWSE_MIRROR, K::PushButton, "...", 345, 35, 15, 12},
    ControlTemplate{kNoId, K::GroupBox, "Configuration :", 6, 3, 362, 51},
    ControlTemplate{kNoId, K::GroupBox, "Informations :", 6, 58, 363, 180},
    ControlTemplate{IDC_SCAN, K::PushButton, "&Scanner", 148, 217, 57, 12},
    ControlTemplate{IDC_QUIT, K::PushButton, "&Quitter", 445, 217, 57, 12},
    ControlTemplate{IDC_ABOUT, K::PushButton, "A&bout", 376, 217, 57, 12},
    ControlTemplate{IDC_CANCEL_CLEAR, K::PushButton, "&Annuler/Effacer", 247, 217, 57, 12},
    ControlTemplate{IDC_REPORT, K::PushButton, "&Générer rapport", 418, 171, 57, 12},
    ControlTemplate{kNoId, K::Label, "Emai&l :", 384, 98, 27, 9},
    ControlTemplate{IDC_EMAIL, K::Edit, "", 429, 98, 57, 12, kStyleBorder},
    ControlTemplate{kNoId, K::Label, "Ser&veur smtp du fai :", 384, 143, 42, 18},
    ControlTemplate{IDC_SMTP_SERVER, K::Edit, "", 429, 147, 57, 12, kStyleBorder},
    ControlTemplate{IDC_STATUS, K::Edit, "", 81, 198, 279, 13,
                    kStyleReadOnly | kStyleCentered | kStyleSunken},
    ControlTemplate{IDC_LIST_SOURCE, K::ListView, "", 81, 67, 279, 60},
    ControlTemplate{IDC_LIST_MIRROR, K::ListView, "", 81, 133, 279, 60},
    ControlTemplate{kNoId, K::Label, "Source :", 15, 96, 44, 8},
    ControlTemplate{kNoId, K::Label, "Mirroir :", 15, 159, 26, 8},
    ControlTemplate{kNoId, K::GroupBox, "Type de sortie :", 376, 3, 127, 51},
    ControlTemplate{IDC_CHECK_FILE, K::CheckBox, "&Fichier", 408, 17, 37, 10},
    ControlTemplate{IDC_CHECK_EMAIL, K::CheckBox, "E&mail", 408, 40, 37, 10},
    ControlTemplate{kNoId, K::GroupBox, "Configuration sortie :", 376, 58, 127, 136},
    ControlTemplate{IDC_FROM, K::Edit, "", 429, 123, 57, 12, kStyleBorder},
    ControlTemplate{kNoId, K::Label, "F&rom :", 384, 123, 22, 8},
    ControlTemplate{kNoId, K::Label, "&Nom du fichier :", 384, 73, 28, 17},
    ControlTemplate{IDC_FILE_NAME, K::Edit, "", 429, 73, 57, 12, kStyleBorder},
    // Reached until now only through the context menu, which nobody finds.
    ControlTemplate{IDC_SEND_OPTIONS, K::PushButton, "&Options d'envoi...", 384, 186, 90, 12},
    ControlTemplate{IDC_SAVE_SETTINGS, K::PushButton, "&Enregistrer la configuration...", 6, 241,
                    110, 12},
    // The content check is a choice about the scan, so it sits with the folders.
    ControlTemplate{kNoId, K::Label, "&Contenu :", 12, 52, 57, 12},
    ControlTemplate{IDC_CONTENT_CHECK, K::SpinBox, "", 81, 52, 90, 12},
};

// Only OK has an id, 1, so it alone becomes a tab stop and gets an object name.
constexpr std::array kAboutControls{
    ControlTemplate{kNoId, K::Icon, "", 17, 14, 21, 20},
    ControlTemplate{kNoId, K::Label, "Sylke version\u00a02.2", 56, 7, 71, 8},
    ControlTemplate{kNoId, K::Label, "Source et miroir, pas à pas", 54, 21, 117, 8},
    ControlTemplate{1, K::PushButton, "OK", 206, 7, 50, 16},
};

// Width and height are the client size in dialog units, and the caption also becomes the window
// title.
const DialogTemplate kMain{"Sylke v 2.2", 509, 245, kMainControls};
const DialogTemplate kAbout{"À propos de Sylke", 263, 49, kAboutControls};

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMain; }
const DialogTemplate& AboutDialogTemplate() { return kAbout; }

DialogUnits DialogUnits::FromFont(const QFont& font) {
    const QFontMetrics metrics(font);
    // The 52 letters of both cases average out the font's varying character widths.
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Adding 26, half of 52, rounds to nearest: 312 pixels give (312 + 26) / 52 = 6, and 338 give
    // 7. The full line height is the vertical base, so Y(8) equals exactly one line.
    return DialogUnits((width + 26) / 52, metrics.height());
}

QFont DialogFont() {
    // The style hint lets Qt substitute the system's sans-serif family when no font named "Sans
    // Serif" exists.
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace sylke
