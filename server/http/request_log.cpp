/*
 * Builds one access-log line per request and writes it to a stream. logLine assembles the line
 * field by field. It escapes the request-line parts and the user agent through appendEscaped and
 * stamps the time in UTC through appendTime. write then sends the finished line to m_out with a
 * single fwrite.
 */
#include "http/request_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace CatalogueServer {

namespace {

void appendEscaped(std::string &line, std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    // A quote or backslash gets a backslash before it. Every control byte, DEL and every byte of
    // 0x80 or above becomes \x and two lowercase hex digits, so a tab is written as \x09 and the
    // two UTF-8 bytes of é as \xc3\xa9.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            line += "\\x";
            line += Hex[byte >> 4];
            line += Hex[byte & 0xF];
        } else {
            line += c;
        }
    }
}

void appendTime(std::string &line, std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // gmtime_r fills the local utc instead of a shared static struct, so concurrent writers do not
    // overwrite each other's time, and the zone written is always +0000.
    gmtime_r(&seconds, &utc);
    char text[40];
    // strftime returns 0 when the text does not fit the buffer, and then nothing is appended.
    const std::size_t length = std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S +0000]", &utc);
    line.append(text, length);
}

} // namespace

std::string RequestLog::logLine(const RequestLogEntry &entry)
{
    std::string line;
    line.reserve(128 + entry.target.size() + entry.userAgent.size());
    if (entry.client.empty())
        line += '-';
    else
        appendEscaped(line, entry.client);
    line += " - - ";
    appendTime(line, entry.time);
    line += " \"";
    if (entry.method.empty())
        line += '-'; // refused before the method was known
    else
        appendEscaped(line, entry.method);
    line += ' ';
    appendEscaped(line, entry.target);
    if (!entry.version.empty()) {
        line += ' ';
        appendEscaped(line, entry.version);
    }
    line += "\" ";
    line += entry.status ? std::to_string(*entry.status) : "-";
    line += ' ';
    // A body of zero bytes is written as - just like an absent one.
    line += entry.bodyBytes && *entry.bodyBytes > 0 ? std::to_string(*entry.bodyBytes) : "-";
    line += " \"-\" \"";
    if (entry.userAgent.empty())
        line += '-';
    else
        appendEscaped(line, entry.userAgent);
    // A negative duration is clamped to zero; 1,234,567 microseconds prints as 1.234567.
    const auto micros = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(entry.duration).count());
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "\" %lld.%06lld\n",
                  static_cast<long long>(micros / 1'000'000),
                  static_cast<long long>(micros % 1'000'000));
    line += seconds;
    return line;
}

void RequestLog::write(const RequestLogEntry &entry) const
{
    // One fwrite per line: stdio locks the stream, so lines from several threads never mix.
    const std::string line = logLine(entry);
    std::fwrite(line.data(), 1, line.size(), m_out);
}

} // namespace CatalogueServer
