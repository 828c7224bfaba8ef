/*
 * Answers the key-management HTTP API from state that tests script beforehand. The constructor
 * gives the HTTPS server a handler that passes every request to answer(), which picks the session,
 * key list, account, group or fixed-route reply in that order. Setters and answer() take the same
 * mutex_, so a script may change while the server runs; session(), list_keys() and
 * generated_object() take no lock themselves and rely on answer() holding it. Counters grow as
 * requests are answered, and the key-list counter also serves as the page number that selects a
 * listing fault.
 */
#include "fake_kms/fake_kms.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "korbo/testing/account_builders.hpp"
#include "test_support/pki.hpp"

namespace fake_kms {

using test_support::ScriptedReply;

namespace {

constexpr std::string_view keys_path = "/crypto/v1/keys";
constexpr std::string_view accounts_path = "/sys/v1/accounts";
// The trailing slash matters: whatever follows the prefix is taken whole as the group id.
constexpr std::string_view groups_prefix = "/sys/v1/groups/";

ScriptedReply json_reply(unsigned status, std::string body) {
    ScriptedReply reply = ScriptedReply::with_status(status, std::move(body));
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

// Returns -1 for a character that is no hex digit, so callers must test the sign before using the
// value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one key or value in form encoding, where "+" is a space and a real plus must come as
// %2B: "a+b%2Fc%3Fd" gives "a b/c?d". Returns nullopt for a bad escape.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // An escape needs two characters after the "%". For "%4" the size is 2 and i + 2 is 2,
            // so it is refused before text[i + 2] is read.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// At most nine digits are accepted, so the largest value is 999999999 and the std::stoul in
// list_keys() cannot overflow.
bool is_decimal(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Builds a group body for set_default_group(): the group is made with the nil UUID as its id, and
// that quoted text is then swapped for "{id}", which answer() fills with the id from each request.
std::string group_template(const std::string& name,
                           std::optional<std::vector<std::pair<common::text::Uuid, std::string>>> zrb) {
    namespace bodies = korbo::testing::bodies;
    // The account is the one in a default Options, so the body fits a fake whose account_id was
    // left unchanged.
    const auto account = common::text::Uuid::parse(Options{}.account_id).value();
    const std::string nil = bodies::quoted(common::text::Uuid{});
    std::string out = bodies::group({account, common::text::Uuid{}, name, std::move(zrb)});
    // Only the first nil UUID is replaced. If the body held none, find() would return npos and
    // replace() would throw std::out_of_range.
    return out.replace(out.find(nil), nil.size(), "\"{id}\"");
}

// Returns one list item, indented by two spaces, to be put under a YAML key by the caller. The
// arguments go between single quotes unescaped, so they must not contain a single quote.
std::string kvx_connection_yaml(const std::string& connection_id, const std::string& kvx_url) {
    const auto& pki = test_support::TestPki::shared();
    return "  - connection_id: '" + connection_id +
           "'\n    credential: {type: apikey, apikey: {value: 'k'}}\n    kvx:\n      url: '" + kvx_url +
           "'\n      credential: {type: certificate, authentication_key: {file: '" + pki.kvx_client_key.string() +
           "'}, authentication_cert: {file: '" + pki.kvx_client_cert.string() + "'}}\n";
}

// Splits first and decodes afterwards, so an escaped "&" or "=" stays inside its key or value. An
// empty query gives an empty list, while one bad escape makes the whole result nullopt. Duplicates
// and order are kept; list_keys() is what refuses repeats.
std::optional<std::vector<std::pair<std::string, std::string>>> decode_query(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (query.empty()) return pairs;
    std::size_t from = 0;
    for (;;) {
        const std::size_t amp = query.find('&', from);
        const std::string_view pair =
            std::string_view(query).substr(from, amp == std::string::npos ? std::string::npos : amp - from);
        // Only the first "=" separates, so "k=v=w" is the key "k" with the value "v=w". Without
        // any "=" the whole piece is the key and the value is empty.
        const std::size_t eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq));
        auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        pairs.emplace_back(std::move(*key), std::move(*value));
        if (amp == std::string::npos) break;
        // A trailing "&" leads to one more round with an empty piece, which is added as an empty
        // key with an empty value.
        from = amp + 1;
    }
    return pairs;
}

// The initializer of server_ reads options_, so options_ has to be declared before server_ in the
// class.
FakeKms::FakeKms(Options options)
    : options_(std::move(options)),
      server_(test_support::HttpsServerOptions{.bind = options_.bind,
                                               .port = options_.port,
                                               .cert_file = options_.cert_file,
                                               .key_file = options_.key_file,
                                               .client_cert = options_.client_cert,
                                               .client_ca = options_.client_ca,
                                               .keep_requests = options_.keep_requests}) {
    // The handler keeps a pointer to this object, so the object must stay at its address while the
    // server can call it.
    server_.set_handler([this](const test_support::RecordedRequest& r) {
        ScriptedReply reply = answer(r);
        // Added to the delay a reply already has, so a reply with its own delay keeps it. answer()
        // has released mutex_ by now.
        reply.delay += options_.latency;
        return reply;
    });
}

// The slash of the server's base URL is cut off, so a path must bring its own leading slash, and
// url() with an empty path can be joined with one later.
std::string FakeKms::url(std::string_view path) const {
    std::string base = server_.url("/");
    base.pop_back();
    return base + std::string(path);
}

// Sets what session() compares the Authorization header with. The whole value must match exactly;
// nullopt means that the request must carry no such header.
void FakeKms::expect_session_authorization(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    session_auth_ = std::move(value);
}

// Sets how many of the next session requests are cut off without an answer. A new call replaces
// the remaining count and does not add to it.
void FakeKms::drop_sessions(std::size_t count) {
    std::lock_guard lock(mutex_);
    drops_left_ = count;
}

void FakeKms::set_session_fault(SessionFault fault) {
    std::lock_guard lock(mutex_);
    session_fault_ = fault;
}

// The query is matched as raw text, without decoding or reordering, so "a=1&b=2" and "b=2&a=1" are
// two routes. Setting the same method, path and query again replaces the reply.
void FakeKms::route(std::string method, std::string path, std::string query, unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(path), std::move(query)}] = {status, std::move(body)};
}

void FakeKms::push(ScriptedReply reply) { server_.push(std::move(reply)); }

// Only the numbers are stored; objects are built when a page asks for them, so a large count costs
// no memory here. At least one group is kept, because generated_object() divides by groups_.
void FakeKms::generate_objects(std::size_t count, std::size_t groups) {
    std::lock_guard lock(mutex_);
    inventory_ = true;
    generated_ = count;
    groups_ = std::max<std::size_t>(groups, 1);
}

// Once one object is added, list_keys() serves only the added ones and ignores generated ones.
void FakeKms::add_object(std::optional<std::string> name, std::string json) {
    std::lock_guard lock(mutex_);
    inventory_ = true;
    Listed item{std::move(name), std::move(json)};
    // Inserting at the upper bound keeps the list sorted by name as paging needs, with equal names
    // in the order they were added. A nameless object sorts as the empty string, so it comes first
    // and is not listed after any start.
    const auto at = std::upper_bound(explicit_.begin(), explicit_.end(), item, [](const Listed& a, const Listed& b) {
        return a.name.value_or("") < b.name.value_or("");
    });
    explicit_.insert(at, std::move(item));
}

// Fault pages are compared with the count of key-list requests since construction, which this call
// does not reset. That count starts at 1, so a page number of 0 matches nothing.
void FakeKms::set_listing_faults(ListingFaults faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

// Zero padding makes text order equal index order, which the binary search in list_keys() needs.
// This holds up to index 99999999; a ninth digit would sort "key-100000000" before "key-99999999".
std::string FakeKms::generated_name(std::size_t index) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "key-%08zu", index);
    return buf;
}

// The index is written as twelve hex digits in the last UUID field, so index 10 ends in
// "00000000000a". generated_group() uses another fourth field, so an object and a group never
// share an id.
std::string FakeKms::generated_kid(std::size_t index) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012zx", index);
    return buf;
}

std::string FakeKms::generated_group(std::size_t group) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-9000-%012zx", group);
    return buf;
}

void FakeKms::set_accounts(unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    accounts_ = {status, std::move(body)};
}

// This body is sent as it stands; "{id}" is replaced only in the default group's body. An id set
// here wins over the default.
void FakeKms::set_group(std::string id, unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    group_replies_[std::move(id)] = {status, std::move(body)};
}

void FakeKms::set_default_group(unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    default_group_ = {status, std::move(body)};
}

// Returns a copy taken under the lock, so the numbers belong together even while requests are
// being answered.
Counters FakeKms::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::vector<test_support::RecordedRequest> FakeKms::requests() const { return server_.requests(); }

std::string FakeKms::session_answer() const {
    return R"({"token_type":"Bearer","expires_in":600,"access_token":")" + options_.token + R"(","entity_id":")" +
           options_.entity_id + R"("})";
}

// Objects go to the groups in turn: with 2 groups, objects 0, 2 and 4 are in group 0, and 1 and 3
// in group 1. Without a name the field is left out entirely, not written as null.
std::string FakeKms::generated_object(std::size_t index, bool with_name) const {
    std::string out = R"({"acct_id":")" + options_.account_id +
                      R"(","created_at":"20240131T235959Z","creator":{"app":")" + options_.entity_id +
                      R"("},"enabled":true,"group_id":")" + generated_group(index % groups_) +
                      R"(","key_ops":["ENCRYPT","DECRYPT","EXPORT"],"key_size":256,"kid":")" +
                      generated_kid(index) + "\"";
    if (with_name) out += R"(,"name":")" + generated_name(index) + "\"";
    out += R"(,"obj_type":"AES","origin":"QuintrelHSM","public_only":false,"state":"Active"})";
    return out;
}

// The order decides which script wins: pending drops come first, then a session fault, and only
// then is the Authorization header compared. Every attempt is counted, including dropped and
// failed ones.
ScriptedReply FakeKms::session(const test_support::RecordedRequest& request) {
    ++counters_.session;
    if (drops_left_ > 0) {
        --drops_left_;
        return ScriptedReply::dropped();
    }
    const auto authorization = test_support::find_header(request.headers, "Authorization");
    switch (session_fault_) {
        case SessionFault::unauthorized: return ScriptedReply::with_status(401, "invalid credentials");
        case SessionFault::forbidden: return ScriptedReply::with_status(403, "application is disabled");
        case SessionFault::server_error: return ScriptedReply::with_status(500, "session store unavailable");
        case SessionFault::stall: return ScriptedReply::stalled();
        case SessionFault::no_access_token:
            return json_reply(200, R"({"token_type":"Bearer","expires_in":600,"entity_id":")" + options_.entity_id +
                                       R"("})");
        // A successful answer with a usable-looking access token, but with a second-factor
        // challenge added to it.
        case SessionFault::challenge:
            return json_reply(200, R"({"token_type":"Bearer","expires_in":600,"access_token":")" + options_.token +
                                       R"(","entity_id":")" + options_.entity_id +
                                       R"(","challenge":{"u2f_challenge":"c2Vzc2lvbg","u2f_keys":[{"keyHandle":"aGFuZGxl","version":"U2F_V2"}]}})");
        case SessionFault::none: break;
    }
    if (authorization != session_auth_) return ScriptedReply::with_status(401, "invalid credentials");
    return json_reply(200, session_answer());
}

// Checks the query strictly, then applies the faults, then builds one page of names that come
// after "start". Requests refused here still use up a page number.
ScriptedReply FakeKms::list_keys(const std::string& query) {
    const std::size_t page = ++counters_.keys;
    auto pairs = decode_query(query);
    auto refuse = [&](std::string why) {
        ++counters_.refused;
        return ScriptedReply::with_status(400, "bad query: " + why);
    };
    if (!pairs) return refuse("undecodable escape");
    std::map<std::string, std::string> params;
    // emplace() does not overwrite, so a failed insert shows a repeated key.
    for (auto& [k, v] : *pairs)
        if (!params.emplace(k, v).second) return refuse("repeated key " + k);
    static const std::map<std::string, std::string> fixed = {{"sort", "name:asc"},
                                                             {"show_destroyed", "true"},
                                                             {"show_deleted", "true"},
                                                             {"show_value", "false"},
                                                             {"show_kcv", "true"}};
    for (const auto& [k, v] : fixed) {
        const auto it = params.find(k);
        if (it == params.end()) return refuse("missing " + k);
        if (it->second != v) return refuse(k + "=" + it->second);
    }
    const auto limit_it = params.find("limit");
    if (limit_it == params.end() || !is_decimal(limit_it->second)) return refuse("limit");
    const std::size_t limit = std::stoul(limit_it->second);
    std::optional<std::string> start;
    if (const auto it = params.find("start"); it != params.end()) start = it->second;
    // By now the five fixed keys and "limit" are known to be present and distinct, so any size
    // other than 6, or 7 with "start", means that an unknown key was sent.
    if (params.size() != fixed.size() + 1 + (start ? 1 : 0)) return refuse("unexpected key");
    if (page == faults_.failing_page) return ScriptedReply::with_status(500, "listing failed on page " +
                                                                                 std::to_string(page));
    if (page == faults_.raw_page) return json_reply(200, faults_.raw_body);
    // Done after the checks, so "start" is still validated as a known key, but every page begins
    // at the first object again.
    if (faults_.ignore_start) start.reset();

    std::vector<std::string> items;
    if (explicit_.empty()) {
        // Generated names sort by index.
        std::size_t first = 0;
        if (start) {
            // Finds the first index whose name is greater than start. With 3 objects and start
            // "key-00000000", mid is 1 and hi becomes 1, then mid is 0 and lo becomes 1, so the
            // page begins at object 1. A start at or past the last name gives lo = generated_ and
            // an empty page.
            std::size_t lo = 0, hi = generated_;
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (generated_name(mid) <= *start) lo = mid + 1; else hi = mid;
            }
            first = lo;
        }
        for (std::size_t i = first; i < generated_ && items.size() < limit; ++i) items.push_back(generated_object(i, true));
        // Only a full page loses its last name, the case where a client needs that name as the
        // next start. With limit 3 from the beginning, object 2 is rebuilt without it.
        if (faults_.nameless_last && items.size() == limit && limit > 0)
            items.back() = generated_object(first + limit - 1, false);
    } else {
        auto it = explicit_.begin();
        if (start)
            it = std::upper_bound(explicit_.begin(), explicit_.end(), *start,
                                  [](const std::string& s, const Listed& l) { return s < l.name.value_or(""); });
        for (; it != explicit_.end() && items.size() < limit; ++it) items.push_back(it->json);
    }
    // Takes effect only on an object that contains exactly this text, as generated ones do.
    if (page == faults_.unreadable_page && !items.empty())
        items.back() = replace_all(items.back(), R"("obj_type":"AES")", R"("obj_type":"NOT-A-TYPE")");
    std::string body = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) body += ',';
        body += items[i];
    }
    body += ']';
    if (page == faults_.wrapped_page) body = R"({"items":)" + body + "}";
    return json_reply(200, std::move(body));
}

// Holds the lock for the whole decision. The session route comes before the token check because a
// client has no token yet; all others need it, and a request that fails the check adds to no
// counter.
ScriptedReply FakeKms::answer(const test_support::RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const auto authorization = test_support::find_header(request.headers, "Authorization");
    const auto q = request.target.find('?');
    const std::string path = request.target.substr(0, q);
    const std::string query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
    if (request.method == "POST" && path == "/sys/v1/session/auth") return session(request);
    if (authorization != "Bearer " + options_.token) return ScriptedReply::with_status(401, "missing or invalid token");
    if (request.method == "GET" && path == keys_path && inventory_) return list_keys(query);
    if (request.method == "GET" && path == accounts_path && accounts_) {
        // The target must end in a bare "?", so the path alone is refused with 400 just as one
        // with parameters is. Both count as account requests.
        ++counters_.accounts;
        // The account list takes no parameters here.
        if (request.target != std::string(accounts_path) + "?") {
            ++counters_.refused;
            return ScriptedReply::with_status(400, "bad query: the account list takes none");
        }
        return json_reply(accounts_->first, accounts_->second);
    }
    // With no group reply and no default set, group paths fall through to routes_. Unknown ids are
    // counted too, before the 404.
    if (request.method == "GET" && path.starts_with(groups_prefix) && (!group_replies_.empty() || default_group_)) {
        const std::string id = path.substr(groups_prefix.size());
        ++counters_.groups;
        ++counters_.group[id];
        if (const auto it = group_replies_.find(id); it != group_replies_.end())
            return json_reply(it->second.first, it->second.second);
        if (default_group_) return json_reply(default_group_->first, replace_all(default_group_->second, "{id}", id));
        return ScriptedReply::with_status(404, "no such group");
    }
    const auto it = routes_.find({request.method, path, query});
    if (it == routes_.end()) return ScriptedReply::with_status(404, "no such route");
    return json_reply(it->second.first, it->second.second);
}

}  // namespace fake_kms
