#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace sylke {

bool LoadQtFrenchTranslations() {
    static bool loaded = false;
    if (loaded || QCoreApplication::instance() == nullptr) return loaded;
    // The program speaks French whatever the locale, so Qt's dialogs do too.
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_fr"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    translator->setParent(QCoreApplication::instance());  // the application owns it from now
    QCoreApplication::installTranslator(translator.release());
    loaded = true;
    return true;
}

}  // namespace sylke
