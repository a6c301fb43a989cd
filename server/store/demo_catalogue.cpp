/*
 * Builds demo catalogue entries from a SplitMix generator seeded with a fixed number, so each call
 * starts the same sequence over. Each entry takes a category from a table whose rows bring their
 * own title generator, file code and extension, then a 4-character password, a time one random
 * step after the previous entry's, and one to four distinct download methods whose URLs are made
 * from the category code and a numbered file name. Every entry draws from the generator in a fixed
 * order, so moving a draw or editing a table changes every later entry.
 */
#include "store/demo_catalogue.h"

#include "store/split_mix.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace CatalogueServer::DemoCatalogue {

namespace {

using Random = SplitMix;

using Words = std::span<const std::string_view>;

// Word lists the title generators below pick from; each is handed to pick as a span, so lists of
// different lengths share one pick.
constexpr std::string_view FilmNames[] = {
    "长河落日", "归途如虹",     "孤城往事",     "雾都追凶", "星海彼岸",     "青山不语",
    "夜航船",   "白夜行者",     "边城旧梦",     "大漠孤烟", "海上明月",     "迷城",
    "冬日来信", "风雨同舟",     "最后的守夜人", "追光者",   "南方的雪",     "无声证言",
    "逆风而行", "龙门客栈传奇", "北平往事",     "深蓝救援", "火车驶向春天", "山间来信"};
constexpr std::string_view FilmQualities[] = {"1080P 国语中字",   "4K HDR 杜比视界",
                                              "BD1080P 中英双字", "720P 粤语中字",
                                              "蓝光原盘 REMUX",   "HD1080P 国粤双语"};
constexpr std::string_view SeriesNames[] = {
    "长安十二时辰录", "风起陇西道", "小城大事", "山海情深",    "繁花似锦", "人间烟火",
    "大江东去",       "我的邻居们", "警察日记", "医者仁心",    "都市之光", "家有儿女新传",
    "九州商旅",       "清平乐章",   "天下粮仓", "少年派的夏天"};
constexpr std::string_view SeriesQualities[] = {"1080P 国语中字", "高清 HD 国语", "4K 超清版",
                                                "720P 中字"};
constexpr std::string_view AnimeNames[] = {
    "星之旅人",   "灵笼战记",   "剑来少年", "机甲少女",     "天行九歌传",   "魔法学园物语",
    "猫咪侦探社", "时光代理人", "龙族之心", "风之谷的孩子", "银河铁道之夜", "料理大师小当家"};
constexpr std::string_view AnimeTags[] = {"[简体中文字幕]", "[简繁双语]", "[1080P 内封字幕]",
                                          "[国语配音]"};
constexpr std::string_view AlbumNames[] = {"夏夜晚风", "城南旧事", "远方的信", "梦回江南",
                                           "雨后彩虹", "时间的歌", "故乡的云", "星空下的约定",
                                           "一路向北", "蓝色港湾", "十年",     "旧时光"};
constexpr std::string_view AudioFormats[] = {"[FLAC 无损]", "[320K MP3]", "[APE 整轨]",
                                             "[Hi-Res 24bit]", "[WAV 分轨]"};
constexpr std::string_view SoftwareNames[] = {"影音转换大师", "图片批量处理工具", "文档格式转换器",
                                              "系统清理助手", "五笔输入法",       "截图录屏工具",
                                              "压缩解压专家", "数据恢复精灵",     "PDF 编辑器",
                                              "网络测速工具", "家庭记账本",       "驱动安装助手"};
constexpr std::string_view SoftwareEditions[] = {"绿色便携版", "官方安装版", "64位中文版", "专业版",
                                                 "免激活版"};
constexpr std::string_view GameNames[] = {
    "剑影江湖",       "三国群英志", "星际拓荒者", "赛车狂飙", "仙侠奇缘", "模拟城市建设者",
    "坦克大战重制版", "古墓探秘",   "足球经理人", "像素农场", "深海求生", "武林外传奇"};
constexpr std::string_view GameEditions[] = {"免安装中文版", "豪华版 含全部DLC", "硬盘版",
                                             "官方中文 完整版", "年度版"};
constexpr std::string_view BookNames[] = {"数据结构与算法入门", "明清小说选读", "家常菜谱大全",
                                          "中国古代建筑史话",   "摄影构图基础", "唐诗三百首详注",
                                          "极简投资课",         "零基础学吉他", "宋词鉴赏辞典",
                                          "心理学与生活笔记",   "大国工匠",     "山海经图解"};
constexpr std::string_view BookFormats[] = {"epub+mobi+azw3", "PDF 高清扫描版", "TXT 全本",
                                            "精校 epub"};
constexpr std::string_view DocumentaryNames[] = {"江河万里", "草原四季",   "古城记忆", "深海秘境",
                                                 "丝路行纪", "故宫的一天", "森林之歌", "万里长城",
                                                 "高原之上", "稻米之路",   "候鸟迁徙", "寻味中国"};
constexpr std::string_view ShowNames[] = {"欢乐喜剧人", "向往的乡村",     "中国好声音乐",
                                          "奔跑吧朋友", "一年一度喜剧会", "歌手之夜"};
constexpr std::string_view Surnames[] = {"王", "李", "张", "刘", "陈", "杨",
                                         "赵", "黄", "周", "吴", "林", "孙"};
constexpr std::string_view GivenNames[] = {"晓",   "明远", "雨桐", "子涵", "一鸣", "思远",
                                           "婉清", "浩然", "若曦", "嘉",   "振华", "小雅"};

// Two draws, surname then given name, joined without a space.
std::string personName(Random &random)
{
    return std::string(random.pick(Words(Surnames))) + std::string(random.pick(Words(GivenNames)));
}

std::string quoted(std::string_view name)
{
    // Wraps a name in the brackets shown around titles.
    return "《" + std::string(name) + "》";
}

struct Category
{
    std::string_view name;
    std::string_view code;      // used in file names
    std::string_view extension; // of the shared file
    // Builds a title from draws on the generator; every generator draws in a fixed order, which
    // keeps the sequence reproducible.
    std::string (*title)(Random &);
};

// Nine categories; generate picks one by next() modulo the table size, so adding or reordering a
// row changes the category of later entries and every draw after.
const Category Categories[] = {
    {"电影", "movie", "mkv",
     [](Random &r) {
         return quoted(r.pick(Words(FilmNames))) + " " + std::to_string(r.between(2008, 2024)) +
                " " + std::string(r.pick(Words(FilmQualities)));
     }},
    {"电视剧", "series", "mp4",
     [](Random &r) {
         return quoted(r.pick(Words(SeriesNames))) + " 全" + std::to_string(r.between(12, 60)) +
                "集 " + std::string(r.pick(Words(SeriesQualities)));
     }},
    {"动漫", "anime", "mkv",
     [](Random &r) {
         // Two between draws, season first and episode count second, then the tag.
         return quoted(r.pick(Words(AnimeNames))) + " 第" + std::to_string(r.between(1, 4)) +
                "季 全" + std::to_string(r.between(12, 26)) + "话 " +
                std::string(r.pick(Words(AnimeTags)));
     }},
    {"音乐", "music", "zip",
     [](Random &r) {
         return personName(r) + " - " + quoted(r.pick(Words(AlbumNames))) + " " +
                std::string(r.pick(Words(AudioFormats)));
     }},
    {"软件", "software", "zip",
     [](Random &r) {
         return std::string(r.pick(Words(SoftwareNames))) + " v" +
                std::to_string(r.between(1, 12)) + "." + std::to_string(r.between(0, 9)) + "." +
                std::to_string(r.between(0, 99)) + " " +
                std::string(r.pick(Words(SoftwareEditions)));
     }},
    {"游戏", "game", "iso",
     [](Random &r) {
         return quoted(r.pick(Words(GameNames))) + " " + std::string(r.pick(Words(GameEditions)));
     }},
    {"电子书", "ebook", "zip",
     [](Random &r) {
         return quoted(r.pick(Words(BookNames))) + " " + personName(r) + " 著 " +
                std::string(r.pick(Words(BookFormats)));
     }},
    {"纪录片", "documentary", "mp4",
     [](Random &r) {
         return quoted(r.pick(Words(DocumentaryNames))) + " 全" + std::to_string(r.between(3, 12)) +
                "集 " + std::string(r.pick(Words(SeriesQualities)));
     }},
    {"综艺", "variety", "mp4",
     [](Random &r) {
         return quoted(r.pick(Words(ShowNames))) + " 第" + std::to_string(r.between(1, 8)) +
                "季 第" + std::to_string(r.between(1, 12)) + "期 " +
                std::string(r.pick(Words(SeriesQualities)));
     }},
};

std::string base64(std::string_view bytes)
{
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Packs up to three bytes into a 24-bit chunk, first byte highest; bytes past the end stay
        // zero.
        std::uint32_t chunk = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            chunk |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            chunk |= static_cast<std::uint8_t>(bytes[i + 2]);
        encoded += alphabet[(chunk >> 18) & 63];
        encoded += alphabet[(chunk >> 12) & 63];
        // Missing bytes show as '=': encoding "ab" gives the chunk 0x616200 and the output "YWI=",
        // one padding character for the one missing byte.
        encoded += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        encoded += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return encoded;
}

// The six ways an entry can be downloaded; download turns each into a labelled URL.
enum class Method
{
    Http,
    Pan,
    Ftp,
    Magnet,
    Ed2k,
    Thunder
};

// The starting order the per-entry shuffle permutes; changing it changes which methods every entry
// gets.
constexpr std::array<Method, 6> AllMethods = {Method::Http,   Method::Pan,  Method::Ftp,
                                              Method::Magnet, Method::Ed2k, Method::Thunder};

// Builds one download method. The HTTP, FTP and Thunder URLs come from the category code and file
// name alone, the Pan URL from a 10-character share code plus the entry's password, and the magnet
// and ed2k ones from random hashes, so only some methods draw from the generator.
DownloadMethod download(Method method, Random &random, const Category &category,
                        const std::string &fileName, const std::string &password)
{
    constexpr std::string_view hex = "0123456789abcdef";
    const std::string httpUrl =
        "https://dl.example.com/files/" + std::string(category.code) + "/" + fileName;
    switch (method) {
    case Method::Http:
        return {"HTTP下载", httpUrl};
    case Method::Pan:
        return {"网盘下载",
                "https://pan.example.net/s/" +
                    random.text("abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789", 10) +
                    "?pwd=" + password};
    case Method::Ftp:
        return {"FTP下载",
                "ftp://ftp.example.org/pub/" + std::string(category.code) + "/" + fileName};
    case Method::Magnet:
        return {"磁力链接", "magnet:?xt=urn:btih:" + random.text(hex, 40) + "&dn=" + fileName};
    case Method::Ed2k:
        // The size is whole mebibytes from 50 to 4000 plus up to 1048575 extra bytes, worked in
        // long long because 4000 × 1048576 is past the int range, followed by a 32-digit uppercase
        // hexadecimal hash.
        return {"电驴下载", "ed2k://|file|" + fileName + "|" +
                                std::to_string(random.between(50, 4000) * 1048576LL +
                                               random.between(0, 1048575)) +
                                "|" + random.text("0123456789ABCDEF", 32) + "|/"};
    case Method::Thunder:
        // The HTTP URL is wrapped between "AA" and "ZZ" before encoding, so this link carries the
        // same target as the HTTP method.
        return {"迅雷下载", "thunder://" + base64("AA" + httpUrl + "ZZ")};
    }
    // Reached only for a value outside the enumerators, which yields an empty method.
    return {};
}

std::string formatTime(std::int64_t secondsSinceEpoch)
{
    using namespace std::chrono;
    // The number is taken as seconds of UTC system time; flooring to days gives that day's
    // midnight and hh_mm_ss splits the rest, so 86400 × k + 3661 prints 01:01:01 on the k-th day
    // after the epoch.
    const sys_seconds time{seconds(secondsSinceEpoch)};
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    // 32 bytes hold the 19-character result with room for wider years.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

} // namespace

// Collects the first EntryCount entries; reserving first avoids regrowing the vector while they
// arrive.
std::vector<CatalogueEntry> generate()
{
    std::vector<CatalogueEntry> entries;
    entries.reserve(EntryCount);
    generate(EntryCount, [&](const CatalogueEntry &entry) { entries.push_back(entry); });
    return entries;
}

void generate(int count, const std::function<void(const CatalogueEntry &)> &visit)
{
    // A fixed seed: each call starts the same sequence over rather than continuing one.
    Random random(20190301);
    // 2019-03-01 08:00:00 UTC; each entry arrives a little after the one before.
    std::int64_t time = 1551427200;
    // A catalogue too long for the steps to end before today takes smaller steps, so that no
    // entry is dated after the day it was made.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    int longestStep = 4 * 86400;
    // For 540 entries the steps may reach 540 × 345600 = 186624000 seconds past the start; only
    // when that passes now is the longest step cut to (now − start) / count, and to 0 if the clock
    // reads before the start. The count > 0 test keeps the division off zero.
    if (count > 0 && time + std::int64_t{count} * longestStep > now)
        longestStep = static_cast<int>(std::max<std::int64_t>(0, (now - time) / count));
    // Keeps the range ordered: once the longest step falls below an hour, both ends meet and every
    // step has that one length.
    const int shortestStep = std::min(3600, longestStep);
    for (int index = 0; index < count; ++index) {
        // Uniform over the nine categories, apart from the slight bias a modulo gives.
        const Category &category = Categories[random.next() % std::size(Categories)];
        time += random.between(shortestStep, longestStep);

        CatalogueEntry entry;
        entry.category = category.name;
        entry.title = category.title(random);
        // Four characters from an alphabet without i, l, o, 0 and 1; the Pan method appends this
        // same password to its URL.
        entry.password = random.text("abcdefghjkmnpqrstuvwxyz23456789", 4);
        entry.timeAdded = formatTime(time);

        char number[16];
        // 1-based and zero-padded: index 0 gives "0001", index 9999 gives "10000"; the buffer fits
        // any int.
        std::snprintf(number, sizeof number, "%04d", index + 1);
        const std::string fileName = "dorvane-" + std::string(category.code) + "-" + number + "." +
                                     std::string(category.extension);

        auto methods = AllMethods;
        // Fisher–Yates shuffle of the six methods, so the methods taken from the front below are
        // all distinct.
        for (std::size_t i = methods.size() - 1; i > 0; --i)
            std::swap(methods[i], methods[random.next() % (i + 1)]);
        // This count shadows the parameter: it is the number of methods for this entry, 1 to 4,
        // taken from the front of the shuffled order.
        const int count = random.between(1, 4);
        for (int i = 0; i < count; ++i)
            entry.downloads.push_back(download(methods[static_cast<std::size_t>(i)], random,
                                               category, fileName, entry.password));
        // Entries reach visit in non-decreasing time, since no step is negative; the id is never
        // set here.
        visit(entry);
    }
}

} // namespace CatalogueServer::DemoCatalogue
