// The description page with the largest descriptions, written as a site would and as an attacker
// would, against the same page without one.
#include "http/html_pages.h"
#include "store/catalogue_rules.h"

#include "support/ratio_reporter.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace CatalogueServer;

namespace {

constexpr std::size_t Largest = CatalogueRules::MaxDescriptionBytes;

// `piece` repeated up to the largest description.
std::string filled(std::string_view piece)
{
    std::string text;
    while (text.size() + piece.size() <= Largest)
        text += piece;
    return text;
}

const std::vector<std::pair<std::string, std::string>> &descriptions()
{
    static const std::vector<std::pair<std::string, std::string>> all{
        {"none", ""},
        {"site",
         filled("## 说明\n\n本资源为**高清**版本，*请勿*外传。见 [主页](https://x.example/a) 与 "
                "[磁力](magnet:?xt=urn:btih:0123)。\n\n- 第一项 `code`\n- 第二项\n\n")},
        {"open brackets", filled("[")},
        {"emphasis runs", filled("*a")},
        {"nested quotes", filled(">")},
        {"refused links", filled("[x](javascript:a) ")},
        {"raw HTML", filled("<b onclick=\"x\">")},
    };
    return all;
}

void detailPage(benchmark::State &state, const std::string &description)
{
    CatalogueEntry entry{1, "文档", "说明", "abcd", "2020-01-01 00:00:00", {}, description};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string page = HtmlPages::detailPage(entry);
        bytes = page.size();
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["page bytes"] = double(bytes);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    for (const auto &[name, description] : descriptions()) {
        benchmark::RegisterBenchmark(("detailPage/" + name).c_str(), detailPage, description)
            ->Unit(benchmark::kMicrosecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nDescription page against the page without a description:\n");
    for (const auto &[name, description] : descriptions()) {
        std::printf("  %-16s %9.3f ms  ratio %8.1f\n", name.c_str(),
                    reporter.time("detailPage/" + name) * 1e3,
                    reporter.ratio("detailPage/" + name, "detailPage/none"));
    }
    benchmark::Shutdown();
}
