/*
 * Counts, in one pass over rows given in ascending listing key, the titles holding each short
 * piece, the rows per category and the rows of each bucket. add keeps running counts for the open
 * bucket and closes it into compact runs when a key of a new bucket arrives; each result method
 * first closes the last bucket, then returns its totals sorted. Pieces get dense ids, so
 * per-bucket counts live in vectors indexed by id.
 */
#include "store/listing_buckets.h"

#include "store/title_pieces.h"

#include <algorithm>
#include <tuple>

namespace CatalogueServer {

IndexTally::IndexTally(ListingBuckets buckets)
    : m_buckets(buckets)
{}

void IndexTally::add(std::int64_t key, std::string_view category, std::string_view loweredTitle)
{
    const std::int64_t bucket = m_buckets.of(key);
    // Relies on ascending keys: a key from an earlier bucket would open that bucket a second time
    // and yield duplicate totals for it.
    if (!m_started || bucket != m_bucket) {
        if (m_started)
            closeBucket();
        m_started = true;
        m_bucket = bucket;
    }
    ++m_bucketRows;
    if (const auto found = m_categoriesInBucket.find(category); found != m_categoriesInBucket.end())
        ++found->second;
    else
        m_categoriesInBucket.emplace(category, 1);
    for (const std::string_view piece : shortPieces(loweredTitle)) {
        auto found = m_pieceIds.find(piece);
        if (found == m_pieceIds.end()) {
            // Ids are dense from 0; the name pointer stays valid because unordered_map keeps each
            // key in place across rehashing.
            found = m_pieceIds.emplace(piece, std::uint32_t(m_pieceNames.size())).first;
            m_pieceNames.push_back(&found->first);
            m_pieceTotals.push_back(0);
            m_inBucket.push_back(0);
        }
        const std::uint32_t id = found->second;
        ++m_pieceTotals[id];
        // A piece enters m_touched only on its first hit in the bucket, so closeBucket resets just
        // those counters.
        if (m_inBucket[id]++ == 0)
            m_touched.push_back(id);
    }
}

void IndexTally::closeBucket()
{
    m_runStarts.emplace_back(m_bucket, m_pieceRuns.size());
    for (const std::uint32_t id : m_touched) {
        m_pieceRuns.emplace_back(id, m_inBucket[id]);
        m_inBucket[id] = 0;
    }
    m_touched.clear();
    for (auto &[category, total] : m_categoriesInBucket)
        m_categoryBuckets.push_back({category, m_bucket, total});
    m_categoriesInBucket.clear();
    m_listingBuckets.push_back({{}, m_bucket, m_bucketRows});
    m_bucketRows = 0;
}

void IndexTally::finish()
{
    if (m_started)
        closeBucket();
    m_started = false;
}

std::vector<IndexTally::PieceTotal> IndexTally::pieceTotals()
{
    finish();
    std::vector<PieceTotal> totals;
    totals.reserve(m_pieceNames.size());
    for (std::size_t id = 0; id < m_pieceNames.size(); ++id)
        totals.push_back(
            {*m_pieceNames[id], m_pieceTotals[id], m_pieceTotals[id] >= m_buckets.rows()});
    std::sort(totals.begin(), totals.end(),
              [](const auto &a, const auto &b) { return a.piece < b.piece; });
    return totals;
}

std::vector<IndexTally::BucketTotal> IndexTally::pieceBucketTotals()
{
    finish();
    std::vector<BucketTotal> totals;
    for (std::size_t run = 0; run < m_runStarts.size(); ++run) {
        const auto [bucket, begin] = m_runStarts[run];
        const std::size_t end =
            run + 1 < m_runStarts.size() ? m_runStarts[run + 1].second : m_pieceRuns.size();
        for (std::size_t at = begin; at < end; ++at) {
            const auto [id, count] = m_pieceRuns[at];
            // Runs of rarer pieces are dropped here; those pieces keep only their overall total.
            if (m_pieceTotals[id] >= m_buckets.rows())
                totals.push_back({*m_pieceNames[id], bucket, count});
        }
    }
    std::sort(totals.begin(), totals.end(), [](const auto &a, const auto &b) {
        return std::tie(a.name, a.bucket) < std::tie(b.name, b.bucket);
    });
    return totals;
}

std::vector<IndexTally::BucketTotal> IndexTally::categoryBucketTotals()
{
    finish();
    std::sort(m_categoryBuckets.begin(), m_categoryBuckets.end(), [](const auto &a, const auto &b) {
        return std::tie(a.name, a.bucket) < std::tie(b.name, b.bucket);
    });
    // Moves the list out, so the tally does not keep it for a later call.
    return std::move(m_categoryBuckets);
}

std::vector<IndexTally::BucketTotal> IndexTally::listingBucketTotals()
{
    finish();
    return std::move(m_listingBuckets);
}

} // namespace CatalogueServer
