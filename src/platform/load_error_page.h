#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUrl>

class QWebEngineLoadingInfo;

namespace Platform {

// Our own page for a page that could not be loaded: the reason and the address, in the UI
// language. Everything from outside is text, and the page runs no script and loads nothing.
class LoadErrorPage
{
    Q_DECLARE_TR_FUNCTIONS(LoadErrorPage)

public:
    // Whether a failed load is one the user should be told about: not one that was merely
    // stopped or replaced by another.
    static bool isShown(const QWebEngineLoadingInfo &failure);

    // A short reason for the failure, in the UI language.
    static QString reason(const QWebEngineLoadingInfo &failure);

    static QString html(const QString &reason, const QUrl &address);
};

} // namespace Platform
