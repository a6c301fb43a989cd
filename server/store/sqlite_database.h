#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace CatalogueServer {

class SqliteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A prepared statement. Values only ever reach SQL through bind().
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    SqliteStatement &bind(int index, std::int64_t value);
    SqliteStatement &bind(int index, std::string_view text);

    // Runs one step; true while a result row is available.
    bool step();
    void reset();

    std::int64_t columnInt(int column) const;
    std::string columnText(int column) const;

private:
    void check(int code) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

// An open SQLite connection; throws SqliteError when the file cannot be used.
class SqliteDatabase
{
public:
    enum class OpenMode
    {
        ExistingFile,
        CreateFile
    };

    SqliteDatabase(const std::string &path, OpenMode mode);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // For fixed statements of our own only (schema, pragmas, transactions).
    void execute(const char *sql);
    SqliteStatement prepare(std::string_view sql) { return SqliteStatement(m_db, sql); }
    std::int64_t lastInsertId() const;

private:
    sqlite3 *m_db = nullptr;
};

} // namespace CatalogueServer
