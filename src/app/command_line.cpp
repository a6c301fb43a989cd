/*
 * Wraps a QCommandLineParser holding the client's five options. parse sorts the arguments into one
 * Request and keeps an error text, and the accessors read the parsed values afterwards, so they
 * mean something only after parse.
 */
#include "app/command_line.h"

using namespace Qt::StringLiterals;

CommandLine::CommandLine()
    : m_help({u"h"_s, u"help"_s}, tr("显示本帮助并退出。"))
    , m_version({u"v"_s, u"version"_s}, tr("显示版本并退出。"))
    , m_server(u"server"_s, tr("目录服务器的地址（http 或 https），代替设置与内置的地址。"),
               u"URL"_s)
    , m_homePage(u"home-page"_s,
                 tr("启动时浏览器打开的页面（http 或 https）。默认为所选服务器的根目录。"),
                 u"URL"_s)
    , m_verbose(u"verbose"_s, tr("在标准错误上输出 dorvane.* 的调试信息。"))
{
    m_parser.setApplicationDescription(
        tr("浏览共享资源目录：翻页、按分类或标题搜索、查看资源介绍，并把下载地址交给桌面。"));
    // Our own help and version options, so that their texts are translated with ours.
    m_parser.addOptions({m_help, m_version, m_server, m_homePage, m_verbose});
}

CommandLine::Request CommandLine::parse(const QStringList &arguments)
{
    m_error.clear();
    if (!m_parser.parse(arguments)) {
        m_error = m_parser.errorText();
        return Request::UsageError;
    }
    // Help is checked before version and before stray arguments, so --help followed by extra words
    // still prints help.
    if (m_parser.isSet(m_help))
        return Request::Help;
    if (m_parser.isSet(m_version))
        return Request::Version;
    if (!m_parser.positionalArguments().isEmpty()) {
        m_error = tr("多余的参数：%1").arg(m_parser.positionalArguments().join(u' '));
        return Request::UsageError;
    }
    return Request::Run;
}

// Empty only when the option was not given; --server= yields an empty string, which the caller
// still has to check.
std::optional<QString> CommandLine::value(const QCommandLineOption &option) const
{
    if (!m_parser.isSet(option))
        return std::nullopt;
    return m_parser.value(option);
}
