#pragma once

#include "store/catalogue_repository.h"

#include <QTest>

#include <chrono>
#include <future>
#include <utility>

// Checks that a long read on one request thread (an export stopped halfway) keeps no other
// request waiting: an import commits, and a listing and a search are answered, while the
// export is still inside. Adds a row titled "导出时写入", the newest.
inline void checkReadersDoNotWait(CatalogueServer::CatalogueRepository &store)
{
    using namespace CatalogueServer;
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto exporting = std::async(std::launch::async, [&] {
        bool first = true;
        store.forEachEntry([&](const CatalogueEntry &) {
            if (std::exchange(first, false)) {
                inside.set_value();
                released.wait();
            }
        });
    });
    inside.get_future().wait();

    auto others = std::async(std::launch::async, [&] {
        const auto import = store.startImport(ImportMode::Merge);
        import->put({0, "电影", "导出时写入", "pw", "2999-01-01 00:00:00", {}, {}});
        import->commit();
        return std::pair{store.slice(std::nullopt, 0, 5),
                         store.slice(Search{SearchField::Title, "导出时"}, 0, 5)};
    });
    // Only a guard against hanging for ever: a store that makes them wait fails here.
    const bool answered = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    exporting.get();
    QVERIFY2(answered, "a request waited for the export to end");
    std::pair<ListingSlice, ListingSlice> answers;
    try {
        answers = others.get();
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
    const auto &[listing, search] = answers;
    QVERIFY(!listing.entries.empty());
    QCOMPARE(listing.entries.front().title, std::string("导出时写入"));
    QCOMPARE(search.total, std::int64_t(1));
}
