#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

// Installs the translators for the desktop's UI languages: ours from directory (dorvane_<lang>.qm)
// and Qt's own for the same language. The source texts are Chinese, so a desktop language we have
// no translation for (Chinese, C, any other) gets Chinese throughout. Returns the language shown.
QLocale installTranslations(QCoreApplication &app, const QString &directory);

// Where the translations lie: translations/ beside the executable, in the build tree and installed.
QString translationsDirectory();
