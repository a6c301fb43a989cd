/*
 * Builds the catalogue's HTML pages as strings. Stored text is passed through escape, which
 * repairs UTF-8 and then replaces the HTML-special characters. The public document wraps content
 * in a page shell, escaping only the title. homePage, detailPage and notFoundPage build their
 * content this way and go through the local two-argument document, which supplies Style. A
 * download address becomes a link only when isLinkable accepts it by the protocol's address check.
 */
#include "http/html_pages.h"

#include "http/markdown_html.h"
#include "store/utf8_text.h"

#include "protocol/download_address.h"

namespace CatalogueServer::HtmlPages {

namespace {

// Inlined into every page's head, so a page needs no second request; the raw literal keeps the CSS
// as written.
constexpr std::string_view Style = R"css(
body { font-family: "Noto Sans CJK SC", "Microsoft YaHei", sans-serif; margin: 2em auto;
       max-width: 48em; padding: 0 1em; color: #222; }
h1 { font-size: 1.6em; border-bottom: 2px solid #3a7bd5; padding-bottom: .3em; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: .35em .6em; text-align: left; }
th { background: #eef3fb; width: 7em; }
ul.downloads li { margin: .3em 0; }
.muted { color: #777; }
.description pre { overflow-x: auto; background: #f6f8fa; padding: .6em; }
.description img { max-width: 100%; }
)css";

std::string document(std::string_view title, std::string_view content)
{
    // The qualification is needed: unqualified lookup would stop at this two-parameter overload
    // and the three-argument call would not compile.
    return HtmlPages::document(title, Style, content);
}

std::string detailLink(const CatalogueEntry &entry)
{
    // The numeric id needs no escaping; the title does, since it is stored text.
    return "<a href=\"/detail/" + std::to_string(entry.id) + "\">" + escape(entry.title) + "</a>";
}

} // namespace

std::string escape(std::string_view text)
{
    // Escaping byte by byte is sound after the repair: the five replaced characters are ASCII, and
    // in UTF-8 an ASCII byte never occurs inside a multibyte sequence.
    const std::string valid = toValidUtf8(text);
    std::string escaped;
    escaped.reserve(valid.size());
    for (const char c : valid) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        // Both quote kinds are escaped, so the result fits inside single- or double-quoted
        // attribute values.
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string document(std::string_view title, std::string_view style, std::string_view content)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>";
    page += escape(title);
    page += "</title>\n<style>";
    // Style and content go in unescaped; callers must escape any stored text inside them.
    page += style;
    page += "</style>\n</head>\n<body>\n";
    page += content;
    page += "</body>\n</html>\n";
    return page;
}

bool isLinkable(std::string_view url)
{
    return Protocol::checkDownloadAddress(url) == Protocol::AddressVerdict::Allowed;
}

std::string homePage(std::int64_t total, const std::vector<CategoryCount> &categories,
                     const std::vector<CatalogueEntry> &newest)
{
    std::string names;
    for (const CategoryCount &category : categories)
        names += (names.empty() ? "" : "、") + escape(category.category);
    std::string content = "<h1>资源目录</h1>\n<p>本站收录各类共享资源共 <strong>" +
                          std::to_string(total) + "</strong> 条，分为 " +
                          std::to_string(categories.size()) + " 个分类（" + names +
                          "）。每条资源附有提取密码、收录时间和一种或多种下载方式。</p>\n";
    content += "<h2>分类</h2>\n<table>\n<tr><th>分类</th><th>资源数</th></tr>\n";
    for (const CategoryCount &category : categories) {
        content += "<tr><td>" + escape(category.category) + "</td><td>" +
                   std::to_string(category.count) + "</td></tr>\n";
    }
    content += "</table>\n";
    // With no newest entries, the whole section and its heading are left out.
    if (!newest.empty()) {
        content += "<h2>最新收录</h2>\n<ul>\n";
        for (const CatalogueEntry &entry : newest) {
            content += "<li>[" + escape(entry.category) + "] " + detailLink(entry) +
                       " <span class=\"muted\">" + escape(entry.timeAdded) + "</span></li>\n";
        }
        content += "</ul>\n";
    }
    content += "<p class=\"muted\">在客户端中选择分类或输入标题关键字即可搜索。</p>\n";
    return document("资源目录", content);
}

std::string detailPage(const CatalogueEntry &entry)
{
    std::string content = "<h1>" + escape(entry.title) + "</h1>\n<table>\n";
    content += "<tr><th>分类</th><td>" + escape(entry.category) + "</td></tr>\n";
    content += "<tr><th>标题</th><td>" + escape(entry.title) + "</td></tr>\n";
    content += "<tr><th>密码</th><td>" + escape(entry.password) + "</td></tr>\n";
    content += "<tr><th>收录时间</th><td>" + escape(entry.timeAdded) + "</td></tr>\n";
    content += "</table>\n";
    // Markdown output goes in raw, and the heading only when the converted description is
    // nonempty.
    if (const std::string description = markdownToHtml(entry.description); !description.empty())
        content += "<h2>简介</h2>\n<div class=\"description\">\n" + description + "</div>\n";
    content += "<h2>下载方式</h2>\n";
    if (entry.downloads.empty()) {
        content += "<p class=\"muted\">暂无下载方式。</p>\n";
    } else {
        content += "<ul class=\"downloads\">\n";
        for (const DownloadMethod &method : entry.downloads) {
            // A refused address is still shown, escaped inside code, so a reader can copy it but
            // cannot click it.
            if (isLinkable(method.url)) {
                // noreferrer keeps this page's address from the download host.
                content += "<li><a href=\"" + escape(method.url) + "\" rel=\"noreferrer\">" +
                           escape(method.label) + "</a></li>\n";
            } else {
                content += "<li>" + escape(method.label) + "：<code>" + escape(method.url) +
                           "</code></li>\n";
            }
        }
        content += "</ul>\n";
    }
    content += "<p><a href=\"/\">返回首页</a></p>\n";
    // The raw title is passed because document escapes it; escaping here too would double it.
    return document(entry.title, content);
}

std::string notFoundPage()
{
    return document("未找到", "<h1>未找到该资源</h1>\n<p><a href=\"/\">返回首页</a></p>\n");
}

} // namespace CatalogueServer::HtmlPages
