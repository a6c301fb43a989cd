/*
 * Test helpers that read and write a catalogue's SQLite file directly, beside the server. Each
 * call opens its own connection and runs prepared statements. Closer-backed unique_ptrs finalize
 * the statements and close the connection when they leave scope. The readers count, list or hash
 * the resource and download_method tables, and insert adds one resource with its download methods.
 */
#include "catalogue_file.h"

#include <QCryptographicHash>

#include <sqlite3.h>

#include <memory>

namespace CatalogueFile {

namespace {

// One deleter serves both handle types by overload, so Database releases with sqlite3_close and
// Statement with sqlite3_finalize.
struct Closer
{
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

Database open(const QString &file)
{
    sqlite3 *db = nullptr;
    // Opening read-write without SQLITE_OPEN_CREATE means the file must already exist.
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Waits up to 5000 ms for locks the running server holds, instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    return Database(db);
}

Statement prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return Statement(statement);
}

void bindText(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is freed when
    // this function returns.
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

qint64 resourceCount(const QString &file)
{
    const Database db = open(file);
    // The Statement is declared after the Database, so it is destroyed first and finalized before
    // the connection closes.
    const Statement count = prepare(db.get(), "SELECT COUNT(*) FROM resource");
    // A failed prepare leaves a null Statement. In that case, or when no row comes back, the
    // result is -1.
    return count && sqlite3_step(count.get()) == SQLITE_ROW ? sqlite3_column_int64(count.get(), 0)
                                                            : -1;
}

QList<qint64> ids(const QString &file)
{
    const Database db = open(file);
    const Statement rows = prepare(db.get(), "SELECT id FROM resource ORDER BY id");
    QList<qint64> found;
    while (rows && sqlite3_step(rows.get()) == SQLITE_ROW)
        found.append(sqlite3_column_int64(rows.get(), 0));
    return found;
}

QByteArray digest(const QString &file)
{
    const Database db = open(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char *sql : {"SELECT id, category, title, password, time_added FROM resource "
                            "ORDER BY id",
                            "SELECT resource_id, position, label, url FROM download_method "
                            "ORDER BY resource_id, position"}) {
        const Statement rows = prepare(db.get(), sql);
        if (!rows)
            return {};
        while (sqlite3_step(rows.get()) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(rows.get()); ++column) {
                const auto *text = sqlite3_column_text(rows.get(), column);
                hash.addData(QByteArrayView(text, sqlite3_column_bytes(rows.get(), column)));
                // The NUL after every value keeps column boundaries in the hash, so ab then c
                // hashes differently from a then bc.
                hash.addData(QByteArrayView("\0", 1));
            }
        }
    }
    return hash.result();
}

qint64 insert(const QString &file, const Row &row)
{
    const Database db = open(file);
    const Statement resource = prepare(db.get(), "INSERT INTO resource (category, title, "
                                                 "password, time_added) VALUES (?, ?, ?, ?)");
    if (!resource)
        return -1;
    bindText(resource.get(), 1, row.category);
    bindText(resource.get(), 2, row.title);
    bindText(resource.get(), 3, row.password);
    bindText(resource.get(), 4, row.timeAdded);
    if (sqlite3_step(resource.get()) != SQLITE_DONE)
        return -1;
    // The id is this connection's last insert, so it belongs to the resource row just stepped.
    const qint64 id = sqlite3_last_insert_rowid(db.get());
    int position = 0;
    for (const auto &[label, url] : row.downloads) {
        const Statement method = prepare(db.get(), "INSERT INTO download_method (resource_id, "
                                                   "position, label, url) VALUES (?, ?, ?, ?)");
        sqlite3_bind_int64(method.get(), 1, id);
        // Positions start at 0 and follow the order of row.downloads.
        sqlite3_bind_int(method.get(), 2, position++);
        bindText(method.get(), 3, label);
        bindText(method.get(), 4, url);
        if (sqlite3_step(method.get()) != SQLITE_DONE)
            return -1;
    }
    return id;
}

} // namespace CatalogueFile
