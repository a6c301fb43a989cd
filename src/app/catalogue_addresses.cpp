/*
 * Checks and normalises the catalogue server and home-page addresses for a run. choose takes each
 * address from the command line first and the settings file second. It judges them with serverUrl
 * and pageUrl, which both rest on webUrl's test for an absolute http or https address with a host,
 * then lays what it found over the built-in addresses. A bad command-line address stops the choice
 * with an error that shows the typed text through printable, while a bad stored one only logs a
 * warning.
 */
#include "app/catalogue_addresses.h"

#include "app/command_line.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QUrl>

using namespace Qt::StringLiterals;

// Info by default, so the qCDebug line in choose stays silent unless a filter rule turns dorvane
// debug messages on.
Q_LOGGING_CATEGORY(lcStartup, "dorvane.app.startup", QtInfoMsg)

namespace {

const QString ServerKey = u"server"_s;
const QString HomePageKey = u"homePage"_s;

std::optional<QUrl> webUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != u"http"_s && url.scheme() != u"https"_s)
        return std::nullopt;
    return url;
}

// Text from the command line or a file, made safe to print on a terminal.
QString printable(const QString &text)
{
    QString shown;
    for (const QChar c : text)
        shown += c.isPrint() ? QString(c) : u"\\u%1"_s.arg(uint(c.unicode()), 4, 16, QChar(u'0'));
    return shown;
}

QString withoutPassword(const QString &url)
{
    return QUrl(url).toString(QUrl::RemovePassword | QUrl::FullyEncoded);
}

// An address from the settings file; an unusable one is skipped with a warning.
std::optional<QString> storedAddress(const QSettings &settings, const QString &key,
                                     std::optional<QString> (*usable)(const QString &))
{
    if (!settings.contains(key))
        return std::nullopt;
    const QString stored = settings.value(key).toString();
    std::optional<QString> address = usable(stored);
    // Named, not shown: the value may hold a password.
    if (!address)
        qCWarning(lcStartup).noquote()
            << "ignoring the setting" << key << "- not an http or https address";
    return address;
}

} // namespace

std::optional<QString> CatalogueAddressChoice::serverUrl(const QString &text)
{
    std::optional<QUrl> url = webUrl(text);
    // Request paths are appended to the address: a query or fragment would swallow them.
    if (!url || url->hasQuery() || url->hasFragment())
        return std::nullopt;
    if (!url->path().endsWith(u'/'))
        url->setPath(url->path() + u'/');
    return url->toString(QUrl::FullyEncoded);
}

std::optional<QString> CatalogueAddressChoice::pageUrl(const QString &text)
{
    const std::optional<QUrl> url = webUrl(text);
    if (!url)
        return std::nullopt;
    return url->toString(QUrl::FullyEncoded);
}

QString CatalogueAddressChoice::rootPageOf(const QString &baseUrl)
{
    return QUrl(baseUrl).resolved(QUrl(u"/"_s)).toString(QUrl::FullyEncoded);
}

std::optional<CatalogueAddresses> CatalogueAddressChoice::choose(const CommandLine &commandLine,
                                                                 const QSettings &settings)
{
    // Cleared first so that errorText never reports a failure from an earlier call.
    m_error.clear();
    std::optional<QString> server;
    std::optional<QString> homePage;

    if (const std::optional<QString> typed = commandLine.server()) {
        server = serverUrl(*typed);
        if (!server) {
            m_error = tr("--server 需要 http 或 https 的地址，例如 "
                         "http://catalogue.example.org:8088/ ，而不是“%1”")
                          .arg(printable(*typed));
            // Returning here leaves the settings file unread, so a bad typed address is never
            // replaced by a stored one.
            return std::nullopt;
        }
    }
    if (const std::optional<QString> typed = commandLine.homePage()) {
        homePage = pageUrl(*typed);
        if (!homePage) {
            m_error =
                tr("--home-page 需要 http 或 https 的地址，而不是“%1”").arg(printable(*typed));
            return std::nullopt;
        }
    }

    if (!server)
        server = storedAddress(settings, ServerKey, &serverUrl);
    if (!homePage)
        homePage = storedAddress(settings, HomePageKey, &pageUrl);

    CatalogueAddresses chosen = m_built;
    if (server) {
        chosen.baseUrl = *server;
        chosen.homePageUrl = rootPageOf(*server);
    }
    if (homePage)
        chosen.homePageUrl = *homePage;
    qCDebug(lcStartup).noquote() << "catalogue server" << withoutPassword(chosen.baseUrl)
                                 << "home page" << withoutPassword(chosen.homePageUrl);
    return chosen;
}
