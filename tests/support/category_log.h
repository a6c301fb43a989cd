/*
 * Installs a process-wide Qt message handler for the lifetime of the object and keeps the messages
 * whose category name matches. Construction points the static s_current at the new log before the
 * handler is installed, and destruction restores the previous handler before clearing it. A mutex
 * guards the stored lines, because logging may happen on any thread while the test reads them.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <mutex>

// Collects, while it lives, the messages logged under one category, and still passes every
// message on to the handler that was installed before.
class CategoryLog
{
public:
    explicit CategoryLog(QByteArray category)
        : m_category(std::move(category))
    {
        // Set before the handler is installed, so the first message already finds its log.
        s_current = this;
        m_previous = qInstallMessageHandler(&CategoryLog::handle);
    }
    ~CategoryLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    CategoryLog(const CategoryLog &) = delete;
    CategoryLog &operator=(const CategoryLog &) = delete;

    QStringList lines() const
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(const QString &text) const
    {
        const std::lock_guard lock(m_mutex);
        return std::any_of(m_lines.cbegin(), m_lines.cend(),
                           [&text](const QString &line) { return line.contains(text); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        CategoryLog *log = s_current;
        // A message without a category is never kept. Names are compared byte for byte.
        if (log && context.category && log->m_category == context.category) {
            const std::lock_guard lock(log->m_mutex);
            log->m_lines << message;
        }
        // Every message, whether or not it matched, still reaches the handler that was installed
        // before.
        if (log && log->m_previous)
            log->m_previous(type, context, message);
    }

    inline static CategoryLog *s_current = nullptr;
    QByteArray m_category;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
