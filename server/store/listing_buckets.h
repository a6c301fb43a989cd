#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace CatalogueServer {

// Stretches of the listing order by listing key. Counts kept per bucket let a deep page start
// at the bucket that holds it, instead of stepping over every row before it.
class ListingBuckets
{
public:
    // Listing keys are dealt 2^KeyBits apart, so a bucket of `bits` holds 2^(bits - KeyBits)
    // freshly dealt rows.
    static constexpr int KeyBits = 24;
    static constexpr int DefaultBits = KeyBits + 15;

    // Bits outside what a key can hold fall back to the default.
    explicit ListingBuckets(std::int64_t bits = DefaultBits)
        : m_bits(bits > KeyBits && bits < 63 ? int(bits) : DefaultBits)
    {}

    int bits() const { return m_bits; }
    std::int64_t of(std::int64_t key) const { return key >> m_bits; }
    std::int64_t firstKey(std::int64_t bucket) const
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(bucket) << m_bits);
    }
    std::int64_t lastKey(std::int64_t bucket) const
    {
        return firstKey(bucket) + ((std::int64_t(1) << m_bits) - 1);
    }
    // Rows a freshly dealt bucket holds. A title piece is counted per bucket only from this
    // many titles on: a rarer one is stepped over as quickly as the rows of one bucket.
    std::int64_t rows() const { return std::int64_t(1) << (m_bits - KeyBits); }

private:
    int m_bits;
};

// Rows per bucket as (bucket, rows), in ascending bucket order.
using BucketRows = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The rows holding a keyword, in all and per bucket.
struct KeywordRows
{
    std::int64_t total = 0;
    BucketRows buckets;
};

// What a full build of the index counts, fed the rows in listing order: the titles holding each
// short piece, overall and per bucket, and the rows per category and bucket and per bucket.
class IndexTally
{
public:
    explicit IndexTally(ListingBuckets buckets);

    // Rows arrive in ascending listing key.
    void add(std::int64_t key, std::string_view category, std::string_view loweredTitle);

    struct PieceTotal
    {
        std::string piece;
        std::int64_t total;
        bool bucketed;
    };
    struct BucketTotal
    {
        std::string name; // the piece or category; empty for the listing
        std::int64_t bucket;
        std::int64_t total;
    };

    // Sorted for writing into keyed tables. Ends the tally.
    std::vector<PieceTotal> pieceTotals();
    std::vector<BucketTotal> pieceBucketTotals();
    std::vector<BucketTotal> categoryBucketTotals();
    std::vector<BucketTotal> listingBucketTotals();

private:
    void closeBucket();
    void finish();

    struct PieceHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view piece) const
        {
            return std::hash<std::string_view>{}(piece);
        }
    };

    ListingBuckets m_buckets;
    bool m_started = false;
    std::int64_t m_bucket = 0;
    std::int64_t m_bucketRows = 0;
    std::unordered_map<std::string, std::uint32_t, PieceHash, std::equal_to<>> m_pieceIds;
    std::vector<const std::string *> m_pieceNames;
    std::vector<std::int64_t> m_pieceTotals;
    // The open bucket's counts by piece id, and the ids it has touched.
    std::vector<std::uint32_t> m_inBucket;
    std::vector<std::uint32_t> m_touched;
    // Closed buckets' counts as (piece id, count), with where each bucket's run begins.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_pieceRuns;
    std::vector<std::pair<std::int64_t, std::size_t>> m_runStarts;
    std::unordered_map<std::string, std::int64_t, PieceHash, std::equal_to<>> m_categoriesInBucket;
    std::vector<BucketTotal> m_categoryBuckets;
    std::vector<BucketTotal> m_listingBuckets;
};

} // namespace CatalogueServer
