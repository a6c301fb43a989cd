#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>

class CommandLine;
class QSettings;

// The catalogue server a run asks and the page its browser opens first.
struct CatalogueAddresses
{
    QString baseUrl;     // http or https, ends in "/"
    QString homePageUrl; // http or https

    friend bool operator==(const CatalogueAddresses &, const CatalogueAddresses &) = default;
};

// Chooses the addresses for a run: the command line, then the settings file (keys "server" and
// "homePage"), then the values the program was built with. Without a home page of its own, a
// chosen server brings its own root page.
class CatalogueAddressChoice
{
    Q_DECLARE_TR_FUNCTIONS(CatalogueAddressChoice)

public:
    explicit CatalogueAddressChoice(CatalogueAddresses built)
        : m_built(std::move(built))
    {}

    // Empty when a command-line address is not usable; errorText() then says why. An unusable
    // address in the settings file is skipped with a warning, since the user did not type it now.
    std::optional<CatalogueAddresses> choose(const CommandLine &commandLine,
                                             const QSettings &settings);
    QString errorText() const { return m_error; }

    // An absolute http or https address with a host and no query or fragment, given a trailing
    // "/" so that request paths can be appended. Empty when the text is not one.
    static std::optional<QString> serverUrl(const QString &text);
    // An absolute http or https address with a host: the browser goes nowhere else.
    static std::optional<QString> pageUrl(const QString &text);
    // The root page of the server that baseUrl names.
    static QString rootPageOf(const QString &baseUrl);

private:
    CatalogueAddresses m_built;
    QString m_error;
};
