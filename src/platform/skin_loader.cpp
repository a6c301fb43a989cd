/*
 * Applies a style sheet file to the running widget application, refusing the file quietly at each
 * check that fails before anything is changed.
 */
#include "platform/skin_loader.h"

#include <QApplication>
#include <QFile>

namespace Platform {

bool attachSkin(const QString &skinFile)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    // qobject_cast yields null when the instance is only a QCoreApplication or QGuiApplication,
    // which have no style sheet to set.
    if (!application || skinFile.isEmpty())
        return false;
    QFile file(skinFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString styleSheet = QString::fromUtf8(file.readAll());
    if (styleSheet.trimmed().isEmpty())
        return false;
    application->setStyleSheet(styleSheet);
    return true;
}

} // namespace Platform
