#pragma once

#include "store/catalogue_entry.h"

#include <cstdio>
#include <exception>
#include <string>

// What the SQLite and PostgreSQL stores share: the columns of a resource, the reading of such
// a row, and the transaction guard.
namespace CatalogueServer {

// Selects the columns entryFromColumns() reads, in its order; a query goes on with its WHERE.
inline constexpr const char *ResourceColumns =
    "SELECT id, category, title, password, time_added, description FROM resource ";

// A resource without its download methods from a row selected by ResourceColumns; `text(column)`
// and `integer(column)` read one column of the row.
template <typename Text, typename Integer>
CatalogueEntry entryFromColumns(const Text &text, const Integer &integer)
{
    CatalogueEntry entry;
    entry.id = integer(0);
    entry.category = text(1);
    entry.title = text(2);
    entry.password = text(3);
    entry.timeAdded = text(4);
    entry.description = text(5);
    return entry;
}

// Rolls back unless committed, however its scope is left. The store provides
// runStatement(Database &, const std::string &) beside its database class.
template <typename Database> class TransactionGuard
{
public:
    TransactionGuard(Database &db, const std::string &begin)
        : m_db(db)
    {
        runStatement(m_db, begin);
    }
    ~TransactionGuard()
    {
        if (!m_open)
            return;
        try {
            runStatement(m_db, "ROLLBACK");
        } catch (const std::exception &error) {
            std::fprintf(stderr, "error: rollback failed: %s\n", error.what());
        }
    }
    TransactionGuard(const TransactionGuard &) = delete;
    TransactionGuard &operator=(const TransactionGuard &) = delete;

    void commit()
    {
        runStatement(m_db, "COMMIT");
        m_open = false;
    }

private:
    Database &m_db;
    bool m_open = true;
};

} // namespace CatalogueServer
