/*
 * Renders the admin area's HTML pages: sign-in, a message page, the paged resource listing and the
 * add/edit form. Each page is wrapped by HtmlPages::document with one shared style sheet. Text
 * from visitors and the catalogue goes through escape before it enters the markup. Each posted
 * form carries the caller's form token in a hidden csrf field. Complaints arrive keyed by field
 * name and are printed under the matching input; the "" entry goes at the top of the edit form.
 */
#include "admin/admin_pages.h"

#include "http/html_pages.h"

namespace CatalogueServer::AdminPages {

namespace {

using HtmlPages::escape;

// Extra blank rows for new download methods.
constexpr int BlankMethodRows = 2;

constexpr std::string_view Style = R"css(
body { font-family: "Noto Sans CJK SC", "Microsoft YaHei", sans-serif; margin: 2em auto;
       max-width: 60em; padding: 0 1em; color: #222; }
h1 { font-size: 1.5em; border-bottom: 2px solid #3a7bd5; padding-bottom: .3em; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: .3em .5em; text-align: left; }
th { background: #eef3fb; }
label { display: block; margin-top: .8em; font-weight: bold; }
input[type=text], input[type=password], textarea { width: 100%; box-sizing: border-box; }
textarea { min-height: 12em; }
.problem { color: #b00020; margin: .2em 0; }
.message { background: #fff4e5; border: 1px solid #f0b000; padding: .5em; }
.muted { color: #777; }
nav form, nav a { display: inline; margin-right: 1em; }
)css";

std::string document(std::string_view title, std::string_view content)
{
    return HtmlPages::document(title, Style, content);
}

std::string tokenField(std::string_view formToken)
{
    // Every posting form embeds this, including sign-out and remove, so those actions carry the
    // token too.
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + escape(formToken) + "\">\n";
}

std::string problemFor(const Problems &problems, const std::string &field)
{
    const auto found = problems.find(field);
    if (found == problems.end())
        return {};
    return "<p class=\"problem\" id=\"problem-" + escape(field) + "\">" + escape(found->second) +
           "</p>\n";
}

std::string textField(std::string_view name, std::string_view caption, std::string_view value,
                      const Problems &problems)
{
    // name serves as the label target, the element id and the posted field name, and entryFrom
    // reads these same names back.
    return "<label for=\"" + std::string(name) + "\">" + std::string(caption) +
           "</label>\n<input type=\"text\" id=\"" + std::string(name) + "\" name=\"" +
           std::string(name) + "\" value=\"" + escape(value) + "\">\n" +
           problemFor(problems, std::string(name));
}

std::string listingLink(const ListingView &view, std::int64_t page)
{
    std::string link = "/admin/?page=" + std::to_string(page);
    // The keyword is percent-encoded byte by byte, keeping only letters, digits and -_.~, and then
    // the whole link goes through escape for the href. For keyword "a b" searched by title on page
    // 3, the link is /admin/?page=3&q=a%20b&t=1 before escaping.
    if (!view.keyword.empty()) {
        std::string encoded;
        for (const unsigned char c : view.keyword) {
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                c == '-' || c == '_' || c == '.' || c == '~') {
                encoded += static_cast<char>(c);
            } else {
                static constexpr char Hex[] = "0123456789ABCDEF";
                encoded += '%';
                encoded += Hex[c >> 4];
                encoded += Hex[c & 15];
            }
        }
        // t=0 means by category and t=1 by title, the same values the search form's select posts.
        // Without a keyword, no search parameters are added.
        link += "&q=" + encoded + (view.byCategory ? "&t=0" : "&t=1");
    }
    return escape(link);
}

} // namespace

std::string signInPage(std::string_view formToken, std::string_view message)
{
    std::string content = "<h1>管理登录</h1>\n";
    if (!message.empty())
        content += "<p class=\"message\" id=\"message\">" + escape(message) + "</p>\n";
    content += "<form method=\"post\" action=\"/admin/sign-in\">\n" + tokenField(formToken) +
               "<label for=\"name\">用户名</label>\n"
               "<input type=\"text\" id=\"name\" name=\"name\" autocomplete=\"username\">\n"
               "<label for=\"password\">密码</label>\n"
               "<input type=\"password\" id=\"password\" name=\"password\" "
               "autocomplete=\"current-password\">\n"
               "<p><button type=\"submit\" id=\"sign-in\">登录</button></p>\n</form>\n";
    return document("管理登录", content);
}

std::string messagePage(std::string_view title, std::string_view message)
{
    return document(title, "<h1>" + escape(title) + "</h1>\n<p class=\"message\" id=\"message\">" +
                               escape(message) + "</p>\n");
}

std::string listingPage(const ListingView &view, std::string_view account,
                        std::string_view formToken)
{
    // Sign-out is a posted form carrying the form token, not a link. The account name is escaped
    // like any other catalogue text.
    std::string content = "<nav><a href=\"/admin/new\" id=\"add\">添加资源</a>"
                          "<form method=\"post\" action=\"/admin/sign-out\">" +
                          tokenField(formToken) +
                          "<button type=\"submit\" id=\"sign-out\">退出登录</button></form>"
                          "<span class=\"muted\">" +
                          escape(account) + "</span></nav>\n<h1>资源管理</h1>\n";
    // The select follows view.byCategory, so a result page keeps the chosen field selected; option
    // 1 is title and option 0 is category.
    content += "<form method=\"get\" action=\"/admin/\">\n<select name=\"t\" id=\"field\">"
               "<option value=\"1\"" +
               std::string(view.byCategory ? "" : " selected") +
               ">标题</option><option value=\"0\"" +
               std::string(view.byCategory ? " selected" : "") +
               ">分类</option></select>\n<input type=\"text\" name=\"q\" id=\"q\" value=\"" +
               escape(view.keyword) +
               "\">\n<button type=\"submit\" id=\"search\">搜索</button>\n</form>\n";
    content += "<p>共 " + std::to_string(view.slice.total) + " 条</p>\n";
    content += "<table id=\"resources\">\n<tr><th>编号</th><th>分类</th><th>标题</th>"
               "<th>收录时间</th><th></th></tr>\n";
    // Ids are numbers, so they go into the edit and detail links unescaped, while the text columns
    // are escaped.
    for (const CatalogueEntry &entry : view.slice.entries) {
        const std::string id = std::to_string(entry.id);
        content += "<tr><td>" + id + "</td><td>" + escape(entry.category) + "</td><td>" +
                   escape(entry.title) + "</td><td>" + escape(entry.timeAdded) +
                   "</td><td><a href=\"/admin/edit?id=" + id + "\">编辑</a> <a href=\"/detail/" +
                   id + "\">查看</a></td></tr>\n";
    }
    content += "</table>\n<p>";
    // Previous and next links appear only while staying within 1..pageCount. With page 1 of 1, the
    // footer is just the page counter.
    if (view.page > 1)
        content +=
            "<a href=\"" + listingLink(view, view.page - 1) + "\" id=\"previous\">上一页</a> ";
    content += "第 " + std::to_string(view.page) + " / " + std::to_string(view.pageCount) + " 页";
    if (view.page < view.pageCount)
        content += " <a href=\"" + listingLink(view, view.page + 1) + "\" id=\"next\">下一页</a>";
    content += "</p>\n";
    return document("资源管理", content);
}

std::string editPage(const CatalogueEntry &entry, const Problems &problems,
                     std::string_view formToken)
{
    // An id of 0 means a new resource: the heading, form action and page title switch, and no
    // remove form is shown.
    const bool isNew = entry.id == 0;
    const std::string id = std::to_string(entry.id);
    std::string content = "<nav><a href=\"/admin/\">返回列表</a></nav>\n<h1>" +
                          std::string(isNew ? "添加资源" : "编辑资源 " + id) + "</h1>\n";
    // Complaints about the whole resource, keyed "", go above the form.
    content += problemFor(problems, "");
    content += "<form method=\"post\" action=\"" +
               std::string(isNew ? "/admin/new" : "/admin/edit?id=" + id) + "\" id=\"entry\">\n" +
               tokenField(formToken);
    content += textField("category", "分类", entry.category, problems);
    content += textField("title", "标题", entry.title, problems);
    content += textField("password", "提取密码", entry.password, problems);
    content +=
        textField("time_added", "收录时间（YYYY-MM-DD HH:MM:SS）", entry.timeAdded, problems);
    content +=
        "<label>下载方式</label>\n<table id=\"downloads\">\n<tr><th>名称</th><th>地址</th></tr>\n";
    // Two empty rows follow the existing methods so new ones can be typed in, and entryFrom drops
    // them again when they are left blank. For example, a resource with three methods shows five
    // rows.
    std::vector<DownloadMethod> rows = entry.downloads;
    rows.resize(rows.size() + BlankMethodRows);
    for (const DownloadMethod &method : rows) {
        content += "<tr><td><input type=\"text\" name=\"label\" value=\"" + escape(method.label) +
                   "\"></td><td><input type=\"text\" name=\"url\" value=\"" + escape(method.url) +
                   "\"></td></tr>\n";
    }
    content += "</table>\n" + problemFor(problems, "downloads");
    // HTML drops one newline right after a textarea's start tag, so this newline keeps a
    // description that begins with a line break intact.
    content += "<label for=\"description\">介绍（Markdown）</label>\n"
               "<textarea id=\"description\" name=\"description\">\n" +
               escape(entry.description) + "</textarea>\n" + problemFor(problems, "description");
    content += "<p><button type=\"submit\" id=\"save\">保存</button></p>\n</form>\n";
    // Removal is a separate form with its own token, so saving never posts to the remove action.
    if (!isNew) {
        content += "<form method=\"post\" action=\"/admin/remove?id=" + id +
                   "\" id=\"remove-form\">\n" + tokenField(formToken) +
                   "<p><button type=\"submit\" id=\"remove\">删除此资源</button></p>\n</form>\n";
    }
    return document(isNew ? "添加资源" : "编辑资源", content);
}

} // namespace CatalogueServer::AdminPages
