/*
 * Serves the admin pages: answer checks that an account exists and that the gate lets the request
 * in, builds a Visit from the target, form body and session cookie, and route hands it to one
 * handler by method, path and sign-in state. Sessions and sign-in failures live in the AdminStore,
 * keyed by digests of tokens and names rather than the values themselves. Resources are read and
 * written through the CatalogueRepository, and each add, edit or remove is written to the audit
 * log as JSON of the entry before and after. Sign-in posts are checked against a form token in a
 * cookie of their own, and every other post against a token derived from the session. Any
 * exception becomes a generic 500 page.
 */
#include "admin/admin_area.h"

#include "admin/admin_form.h"
#include "admin/admin_gate.h"
#include "admin/admin_pages.h"
#include "admin/admin_secrets.h"
#include "http/listing_request.h"
#include "store/catalogue_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>

namespace CatalogueServer {

namespace {

constexpr std::string_view Prefix = AdminArea::FormTargetPrefix;
// Holds the raw session token; the store only ever receives its digest.
constexpr std::string_view SessionCookie = "dorvane_admin";
// Carries the sign-in form's token before there is a session.
constexpr std::string_view SignInCookie = "dorvane_admin_sign_in";
constexpr const char *Html = "text/html; charset=utf-8";

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every admin page carries these headers: no scripts, only inline styles, forms posted only to the
// same origin, no framing by other pages, and nothing kept in caches.
HttpAnswer page(int status, std::string body)
{
    return {status,
            Html,
            {{"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; "
                                         "form-action 'self'; base-uri 'none'; "
                                         "frame-ancestors 'none'"},
             {"X-Frame-Options", "DENY"},
             {"Cache-Control", "no-store"},
             {"X-Content-Type-Options", "nosniff"},
             {"Referrer-Policy", "same-origin"}},
            std::move(body)};
}

// Turns any page into a 303 redirect. The headers built by page are kept, and the status passed to
// page is overwritten here.
HttpAnswer seeOther(HttpAnswer answer, std::string location)
{
    answer.status = 303;
    answer.headers.emplace_back("Location", std::move(location));
    return answer;
}

// Cookies are limited to /admin/, hidden from scripts and not sent on cross-site requests. An
// expired one (Max-Age=0) with an empty value makes the browser drop it. Secure is added only when
// the request came over HTTPS, either directly or through the trusted proxy.
std::string cookieHeader(std::string_view name, std::string_view value, bool secure,
                         bool expired = false)
{
    std::string header =
        std::string(name) + "=" + std::string(value) + "; Path=/admin/; HttpOnly; SameSite=Strict";
    if (expired)
        header += "; Max-Age=0";
    if (secure)
        header += "; Secure";
    return header;
}

// Accepts only a whole decimal number from 1 to maximum. "12x", "0", "-3", "" and values that
// overflow int64 all give nullopt.
std::optional<std::int64_t> parsePositive(std::string_view text, std::int64_t maximum)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > maximum)
        return std::nullopt;
    return value;
}

// Formats seconds since the epoch as UTC "YYYY-MM-DD HH:MM:SS"; for example, 0 gives "1970-01-01
// 00:00:00".
std::string timeText(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

} // namespace

// One request as the area sees it.
struct AdminArea::Visit
{
    const HttpRequest &request;
    std::string path;
    QueryParameters query;
    AdminForm::Fields form;
    std::string account; // empty: not signed in
    // The raw cookie value, kept only when the store returned a live session for it; formToken
    // derives the page's form token from it.
    std::string sessionToken;
    // Seconds since the epoch, read once per request so that every step of the request uses the
    // same time.
    std::int64_t now = 0;
    // Decides whether cookies set in this answer get the Secure flag.
    bool secure = false;

    bool isPost() const { return request.method == "POST"; }
    std::string formToken() const { return AdminSecrets::formTokenFor(sessionToken); }
};

// Invalid UTF-8 in any field is replaced with U+FFFD instead of making dump throw, so an entry
// with odd bytes can still be audited.
std::string entryJson(const CatalogueEntry &entry)
{
    nlohmann::json downloads = nlohmann::json::array();
    for (const DownloadMethod &method : entry.downloads)
        downloads.push_back({{"label", method.label}, {"url", method.url}});
    const nlohmann::json object = {{"id", entry.id},
                                   {"category", entry.category},
                                   {"title", entry.title},
                                   {"password", entry.password},
                                   {"time_added", entry.timeAdded},
                                   {"downloads", downloads},
                                   {"description", entry.description}};
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

AdminArea::AdminArea(CatalogueRepository &repository, AdminStore &store, std::string trustedProxy)
    : m_repository(repository)
    , m_store(store)
    , m_trustedProxy(std::move(trustedProxy))
{}

bool AdminArea::isAdminPath(std::string_view target)
{
    // Compares only the path before any '?', so "/admin?x=1" and "/admin/edit" count, while
    // "/administrator" does not.
    const std::string_view path = target.substr(0, target.find('?'));
    return path == "/admin" || path.starts_with(Prefix);
}

bool AdminArea::isSecure(const HttpRequest &request) const
{
    // X-Forwarded-Proto is believed only when the peer is the trusted proxy; from any other peer
    // it is ignored.
    return request.secure || (sameAddress(request.peer, m_trustedProxy) &&
                              request.header("X-Forwarded-Proto") == "https");
}

std::string AdminArea::clientAddress(const HttpRequest &request) const
{
    // Behind the proxy every peer is the proxy; the client is the last address it added.
    if (sameAddress(request.peer, m_trustedProxy)) {
        std::string_view forwarded = request.header("X-Forwarded-For");
        forwarded = forwarded.substr(std::min(forwarded.size(), forwarded.rfind(',') + 1));
        while (!forwarded.empty() && forwarded.front() == ' ')
            forwarded.remove_prefix(1);
        // A missing or empty header falls through to the peer address, which is the proxy's own.
        if (!forwarded.empty())
            return std::string(forwarded);
    }
    return std::string(request.peer);
}

HttpAnswer AdminArea::answer(const HttpRequest &request)
{
    try {
        // Until an account exists, the area answers 404 as if it were not there.
        if (!m_store.hasAccounts())
            return {404, "text/plain; charset=utf-8", {}, "not found\n"};
        if (const auto refusal = gateRefusal({request.secure, request.peer, m_trustedProxy,
                                              request.header("X-Forwarded-Proto")}))
            return page(403, AdminPages::messagePage("拒绝访问", *refusal));

        const auto question = request.target.find('?');
        // The path is percent-decoded before routing, so "/admin/%65dit" reaches the edit
        // handlers.
        Visit visit{request,
                    percentDecoded(request.target.substr(0, question), PlusSign::Plus),
                    question == std::string_view::npos
                        ? QueryParameters()
                        : parseQueryString(request.target.substr(question + 1)),
                    {},
                    {},
                    {},
                    secondsNow(),
                    isSecure(request)};
        // The form is parsed only for POST; the body of any other method is ignored.
        if (visit.isPost())
            visit.form = AdminForm::parse(request.body);
        const std::string_view token = AdminForm::cookie(request.header("Cookie"), SessionCookie);
        if (!token.empty()) {
            // Passes the idle cutoff (now minus 12 hours) along with the current time. The visit
            // counts as signed in only when a session comes back.
            if (const auto session = m_store.useSession(
                    AdminSecrets::tokenDigest(token), visit.now - SessionIdleSeconds, visit.now)) {
                visit.account = session->account;
                visit.sessionToken = token;
            }
        }
        return route(visit);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "admin: %s\n", error.what());
    }
    return page(500, AdminPages::messagePage("出错了", "服务器内部错误，请稍后再试。"));
}

HttpAnswer AdminArea::route(const Visit &visit)
{
    // Anything but GET, HEAD and POST is refused with 405 and an Allow header. HEAD then goes
    // through the same handlers as GET.
    if (visit.request.method != "GET" && visit.request.method != "HEAD" && !visit.isPost()) {
        HttpAnswer refused = page(405, AdminPages::messagePage("不支持的请求", "不支持此方法。"));
        refused.headers.emplace_back("Allow", "GET, HEAD, POST");
        return refused;
    }
    // Sign-in is the only path reachable without a session.
    if (visit.path == "/admin/sign-in")
        return visit.isPost() ? signIn(visit) : signInForm(visit, {}, 200);
    if (visit.account.empty()) {
        // A signed-out GET is redirected to sign-in, while a signed-out POST is refused outright,
        // so a post made after the session ended is not carried out.
        if (visit.isPost())
            return page(403, AdminPages::messagePage("请先登录", "会话已过期或尚未登录。"));
        return seeOther(page(303, {}), "/admin/sign-in");
    }
    // This check runs before any path is matched, so every post by a signed-in account, sign-out
    // included, must carry the session's form token.
    if (visit.isPost() &&
        !AdminSecrets::sameSecret(AdminForm::value(visit.form, "csrf"), visit.formToken()))
        return page(403, AdminPages::messagePage("表单已失效", "表单校验失败，请返回重新提交。"));
    if (visit.path == "/admin")
        return seeOther(page(303, {}), "/admin/");
    // "/admin/" lists only on GET; a POST there falls through to 404.
    if (visit.path == Prefix && !visit.isPost())
        return listing(visit);
    if (visit.path == "/admin/sign-out" && visit.isPost())
        return signOut(visit);
    if (visit.path == "/admin/new" || visit.path == "/admin/edit")
        return visit.isPost() ? save(visit) : editForm(visit);
    if (visit.path == "/admin/remove" && visit.isPost())
        return removeResource(visit);
    return page(404, AdminPages::messagePage("未找到", "没有这个页面。"));
}

HttpAnswer AdminArea::signInForm(const Visit &visit, std::string_view message, int status)
{
    // The sign-in form's token is checked against a cookie of its own, so a form posted from
    // another site, which cannot read the cookie, is refused.
    std::string formToken(AdminForm::cookie(visit.request.header("Cookie"), SignInCookie));
    HttpAnswer answer;
    // A cookie token of any length other than 64 is treated as missing, replaced with a new token
    // and set as a cookie. An existing token is reused, so several open sign-in forms share it.
    if (formToken.size() != 64) {
        formToken = AdminSecrets::randomToken();
        answer = page(status, AdminPages::signInPage(formToken, message));
        answer.headers.emplace_back("Set-Cookie",
                                    cookieHeader(SignInCookie, formToken, visit.secure));
        return answer;
    }
    return page(status, AdminPages::signInPage(formToken, message));
}

HttpAnswer AdminArea::signIn(const Visit &visit)
{
    const std::string_view expected =
        AdminForm::cookie(visit.request.header("Cookie"), SignInCookie);
    // An empty cookie is refused before comparing, so a form with an empty csrf field cannot match
    // a missing cookie.
    if (expected.empty() ||
        !AdminSecrets::sameSecret(AdminForm::value(visit.form, "csrf"), expected))
        return page(403, AdminPages::messagePage("表单已失效", "表单校验失败，请返回重新提交。"));

    const std::string name = AdminForm::value(visit.form, "name");
    const std::string password = AdminForm::value(visit.form, "password");
    // The name is kept as a digest: whatever was typed, the row stays small.
    const std::string bySubject[] = {"address " + clientAddress(visit.request),
                                     "account " + AdminSecrets::tokenDigest(name)};
    // True when either the address or the name is locked. It is checked before verifying the
    // password and again after this failure has been counted.
    const auto locked = [&] {
        return std::any_of(std::begin(bySubject), std::end(bySubject), [&](const std::string &s) {
            return m_store.lockedUntil(s, visit.now) > 0;
        });
    };
    constexpr std::string_view LockedMessage = "登录失败次数过多，已锁定 15 分钟，请稍后再试。";
    if (locked())
        return signInForm(visit, LockedMessage, 429);

    bool matches = false;
    // Names or passwords over the size limits count as a failure without any lookup.
    if (name.size() <= MaxNameBytes && password.size() <= MaxPasswordBytes) {
        // An unknown name still goes through spendVerificationTime, so an unknown name and a wrong
        // password both pay the cost of a verification.
        if (const auto hash = m_store.passwordHash(name))
            matches = AdminSecrets::passwordMatches(password, *hash);
        else
            AdminSecrets::spendVerificationTime(password);
    }
    if (!matches) {
        for (const std::string &subject : bySubject)
            m_store.countFailure(subject, visit.now);
        // The failure just counted can itself reach the lock, which answers 429 at once.
        if (locked())
            return signInForm(visit, LockedMessage, 429);
        return signInForm(visit, "用户名或密码错误。", 401);
    }
    // A success clears the failure counts for both the address and the name.
    for (const std::string &subject : bySubject)
        m_store.forgetFailures(subject);
    const std::string token = AdminSecrets::randomToken();
    // Only the digest is stored; the raw token goes into the cookie. The sign-in cookie is expired
    // because its form has served its purpose.
    m_store.addSession(AdminSecrets::tokenDigest(token), name, visit.now);
    HttpAnswer answer = seeOther(page(303, {}), "/admin/");
    answer.headers.emplace_back("Set-Cookie", cookieHeader(SessionCookie, token, visit.secure));
    answer.headers.emplace_back("Set-Cookie", cookieHeader(SignInCookie, "", visit.secure, true));
    return answer;
}

HttpAnswer AdminArea::signOut(const Visit &visit)
{
    // Drops the stored session by its digest, and expires the cookie so the browser drops it too.
    m_store.removeSession(AdminSecrets::tokenDigest(visit.sessionToken));
    HttpAnswer answer = seeOther(page(303, {}), "/admin/sign-in");
    answer.headers.emplace_back("Set-Cookie", cookieHeader(SessionCookie, "", visit.secure, true));
    return answer;
}

HttpAnswer AdminArea::listing(const Visit &visit)
{
    QueryParameters query = visit.query;
    // A missing page is filled in as 1 before parsing, so a bare "/admin/" lists the first page.
    if (!query.contains("page"))
        query.emplace("page", "1");
    const ListingRequestParse parse = parseListingRequest(query);
    if (!parse.ok())
        return page(400, AdminPages::messagePage("请求有误", parse.error));
    AdminPages::ListingView view;
    view.page = parse.request.page;
    if (parse.request.search) {
        view.keyword = parse.request.search->keyword;
        view.byCategory = parse.request.search->field == SearchField::Category;
    }
    // Page n starts at offset (n-1)*20. pageCount rounds up and is at least 1; for example, 41
    // entries give 3 pages and 0 entries give 1.
    view.slice = m_repository.slice(parse.request.search, (view.page - 1) * PageSize, PageSize);
    view.pageCount = std::max<std::int64_t>(1, (view.slice.total + PageSize - 1) / PageSize);
    return page(200, AdminPages::listingPage(view, visit.account, visit.formToken()));
}

HttpAnswer AdminArea::editForm(const Visit &visit)
{
    if (visit.path == "/admin/new") {
        // A new entry starts blank, with its time set to now in UTC.
        CatalogueEntry blank;
        blank.timeAdded = timeText(visit.now);
        return page(200, AdminPages::editPage(blank, {}, visit.formToken()));
    }
    const auto found = m_repository.entry(
        parsePositive(AdminForm::value(visit.query, "id"), CatalogueRules::MaxId).value_or(0));
    if (!found)
        return page(404, AdminPages::messagePage("未找到", "没有这条资源。"));
    return page(200, AdminPages::editPage(*found, {}, visit.formToken()));
}

HttpAnswer AdminArea::save(const Visit &visit)
{
    CatalogueEntry entry = AdminForm::entryFrom(visit.form);
    std::optional<CatalogueEntry> before;
    // For an edit, the id comes from the query rather than the form, and it must name an existing
    // entry. That entry is also kept as the audit's "before".
    if (visit.path == "/admin/edit") {
        const auto id = parsePositive(AdminForm::value(visit.query, "id"), CatalogueRules::MaxId);
        before = id ? m_repository.entry(*id) : std::nullopt;
        if (!before)
            return page(404, AdminPages::messagePage("未找到", "没有这条资源。"));
        entry.id = *id;
    }
    // Only the first problem is reported, shown at its field, with status 422 and the form
    // refilled with what was posted.
    if (const auto problem = CatalogueRules::problemWith(entry)) {
        const AdminPages::Problems problems{{AdminForm::fieldOfProblem(*problem), *problem}};
        return page(422, AdminPages::editPage(entry, problems, visit.formToken()));
    }
    // The entry is written through a merge import that is committed at once. The id returned by
    // put replaces entry.id, so a new entry has its id before the audit and the redirect.
    auto import = m_repository.startImport(ImportMode::Merge);
    entry.id = import->put(entry);
    import->commit();
    audit(visit, before ? "edit" : "add", entry.id, before, entry);
    return seeOther(page(303, {}), "/admin/edit?id=" + std::to_string(entry.id));
}

HttpAnswer AdminArea::removeResource(const Visit &visit)
{
    const auto id = parsePositive(AdminForm::value(visit.query, "id"), CatalogueRules::MaxId);
    const auto before = id ? m_repository.entry(*id) : std::nullopt;
    // An id that is absent or unknown, or a remove that returns anything, gets 404; only a removal
    // that returns nothing is audited.
    if (!before || !m_repository.remove({*id}).empty())
        return page(404, AdminPages::messagePage("未找到", "没有这条资源。"));
    audit(visit, "remove", *id, before, std::nullopt);
    return seeOther(page(303, {}), "/admin/");
}

void AdminArea::audit(const Visit &visit, std::string_view action, std::int64_t id,
                      const std::optional<CatalogueEntry> &before,
                      const std::optional<CatalogueEntry> &after)
{
    // Records who acted, when, what they did and the entry as JSON before and after. An empty
    // string stands for no entry, as with the "before" of an add and the "after" of a remove.
    m_store.addAuditRecord({visit.account, visit.now, std::string(action), id,
                            before ? entryJson(*before) : std::string(),
                            after ? entryJson(*after) : std::string()});
}

} // namespace CatalogueServer
