/*
 * Works out which catalogue to open and how it was named. It takes, in that order, a --db value,
 * the first line of a --db-file, the CATALOGUE_SERVER_DB variable, or the per-user default path. A
 * --db-file is opened once and checked through the open descriptor, which FileDescriptor closes on
 * every return path. Failures land in CatalogueLocation::error rather than being thrown.
 */
#include "catalogue_location.h"

#include "server_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CatalogueServer {

namespace {

// A URI with a long query string still fits; anything larger is not a location.
constexpr std::size_t MaxLocationFileBytes = 64 * 1024;

// Owns one descriptor and closes it on destruction; a negative value from a failed open is left
// alone.
class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {}
    ~FileDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

CatalogueLocation fromFile(const std::string &name)
{
    CatalogueLocation result;
    result.source = CatalogueLocation::Source::File;
    // Each refusal sets the message and returns a copy of the partly filled result, whose source
    // stays File.
    const auto refuse = [&](const std::string &why) {
        result.error = "--db-file " + name + ": " + why;
        return result;
    };
    // Non-blocking, so that a FIFO named here cannot hold the start-up; it is refused below.
    const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        return refuse(std::strerror(errno));
    struct stat status
    {};
    // fstat on the open descriptor checks the very file that is read next, not whatever the name
    // points to by then.
    if (::fstat(file.get(), &status) != 0)
        return refuse(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refuse("not a regular file");
    // Any group or other permission bit refuses the file: mode 0600 or 0400 passes, 0640 does not.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return refuse("others may read or change it; make it mode 0600 (chmod 600)");
    std::string text;
    char buffer[4096];
    // Reads 4096-byte chunks until a newline, end of file, or more than 64 KiB have arrived. EINTR
    // retries the read.
    while (text.size() <= MaxLocationFileBytes) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(std::strerror(errno));
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.find('\n') != std::string::npos)
            break;
    }
    // Only the first line counts. The size check comes after trimming, so a short first line
    // followed by more text is accepted.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.size() > MaxLocationFileBytes)
        return refuse("its first line is too long");
    if (text.empty())
        return refuse("its first line is empty");
    result.location = text;
    return result;
}

} // namespace

CatalogueLocation resolveCatalogueLocation(const ServerOptions &options)
{
    if (!options.database.empty())
        return {options.database, CatalogueLocation::Source::CommandLine, {}};
    if (!options.databaseFile.empty())
        return fromFile(options.databaseFile);
    // An empty variable counts as unset.
    if (const char *value = std::getenv(CatalogueLocationVariable); value && *value)
        return {value, CatalogueLocation::Source::Environment, {}};
    CatalogueLocation result;
    result.location = defaultDatabasePath().string();
    // An empty default path is reported as an error, and the source stays Default.
    if (result.location.empty())
        result.error = "no --db given and neither XDG_DATA_HOME nor HOME is set";
    return result;
}

} // namespace CatalogueServer
