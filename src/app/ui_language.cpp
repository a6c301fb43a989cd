/*
 * Installs the program's translator for the system locale, then Qt's own for the language actually
 * shown, and locates the translations folder beside the executable.
 */
#include "app/ui_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::StringLiterals;

QLocale installTranslations(QCoreApplication &app, const QString &directory)
{
    // Simplified Chinese stays the result when our translation fails to load or install.
    QLocale shown(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    auto *own = new QTranslator(&app);
    if (own->load(QLocale::system(), u"dorvane"_s, u"_"_s, directory) &&
        QCoreApplication::installTranslator(own)) {
        // Takes the language recorded in the loaded file, not the system locale it matched.
        shown = QLocale(own->language());
    } else {
        delete own;
    }
    // Qt's texts (the command line's usage lines, standard dialogs) in the same language.
    auto *qt = new QTranslator(&app);
    if (qt->load(shown, u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    return shown;
}

QString translationsDirectory()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(u"translations"_s);
}
