/*
 * Swaps the application's Qt translator: the previous one is removed and deleted first, and the
 * new one is remembered only after it was loaded and installed.
 */
#include "window/toolkit_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

void load_toolkit_texts(const QString& language_code) {
    // Owned by the application, so it never outlives it.
    static QPointer<QTranslator> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    auto* translator = new QTranslator(app);
    if (translator->load(QStringLiteral("qtbase_") + language_code,
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator)) {
        installed = translator;
        return;
    }
    // A translator that could not be loaded or installed is freed now, not kept until its parent
    // ends.
    delete translator;
}
