#include "transfer/catalogue_backup.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

namespace CatalogueServer::CatalogueBackup {

namespace {

struct CloseDatabase
{
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// How long a step may wait for a writer that holds the catalogue locked.
constexpr int BusyTimeoutMilliseconds = 10'000;
constexpr int BusyAttempts = 6;

Database open(const std::filesystem::path &file, int flags)
{
    sqlite3 *handle = nullptr;
    const int status = sqlite3_open_v2(file.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(handle);
    if (status != SQLITE_OK)
        throw BackupError("cannot open " + file.string() + ": " +
                          (handle ? sqlite3_errmsg(handle) : sqlite3_errstr(status)));
    sqlite3_busy_timeout(handle, BusyTimeoutMilliseconds);
    return db;
}

void copy(sqlite3 *from, sqlite3 *to)
{
    sqlite3_backup *backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup)
        throw BackupError(sqlite3_errmsg(to));
    // All pages in one step: one read transaction, so one consistent state of the catalogue.
    // In WAL mode neither the server's readers nor its writers wait for it.
    int status = SQLITE_OK;
    for (int attempt = 0; attempt < BusyAttempts; ++attempt) {
        status = sqlite3_backup_step(backup, -1);
        if (status != SQLITE_OK && status != SQLITE_BUSY && status != SQLITE_LOCKED)
            break;
    }
    sqlite3_backup_finish(backup);
    if (status != SQLITE_DONE)
        throw BackupError(sqlite3_errstr(status));
    if (sqlite3_errcode(to) != SQLITE_OK)
        throw BackupError(sqlite3_errmsg(to));
}

} // namespace

void backupSqlite(const std::filesystem::path &source, const std::filesystem::path &target)
{
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
        throw BackupError(target.string() + " already exists");
    std::filesystem::path partial = target;
    partial += ".partial";
    std::filesystem::remove(partial, error);
    try {
        Database from = open(source, SQLITE_OPEN_READONLY);
        // A link planted at the partial name in a shared folder is not followed.
        Database to =
            open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
        copy(from.get(), to.get());
        if (sqlite3_close(to.release()) != SQLITE_OK)
            throw BackupError("cannot finish " + partial.string());
    } catch (...) {
        std::filesystem::remove(partial, error);
        throw;
    }
    // A link, unlike a rename, fails when the target appeared meanwhile.
    if (::link(partial.c_str(), target.c_str()) != 0) {
        const int linkError = errno;
        std::filesystem::remove(partial, error);
        throw BackupError("cannot write " + target.string() + ": " + std::strerror(linkError));
    }
    std::filesystem::remove(partial, error);
}

} // namespace CatalogueServer::CatalogueBackup
