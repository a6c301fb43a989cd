#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

// The client's options. It only reads them; what they mean for the run is decided by the
// caller. Build it after the translators are installed: its texts are translated when made.
class CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    enum class Request
    {
        Run,
        Help,
        Version,
        UsageError // errorText() says what is wrong
    };

    CommandLine();

    Request parse(const QStringList &arguments);
    QString errorText() const { return m_error; }
    // Options it does not know, which may be Qt's own (-platform, -style) before QApplication
    // has taken them out.
    bool hasUnknownOptions() const { return !m_parser.unknownOptionNames().isEmpty(); }
    QString helpText() const { return m_parser.helpText(); }

    std::optional<QString> server() const { return value(m_server); }
    std::optional<QString> homePage() const { return value(m_homePage); }
    bool verbose() const { return m_parser.isSet(m_verbose); }

private:
    std::optional<QString> value(const QCommandLineOption &option) const;

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_server;
    QCommandLineOption m_homePage;
    QCommandLineOption m_verbose;
    QString m_error;
};
