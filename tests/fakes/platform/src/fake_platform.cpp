/*
 * Answers discovery API requests from in-memory state: pending scans per connection, the owner of
 * each scan id, required API keys and scripted replies. The server passes each request to
 * handle(), which reads the credentials, numbers the request under the mutex, takes a scripted
 * reply or calls answer(), records the outcome and then runs the observer with the mutex released.
 * answer() routes on the path after the discovery root and is where a status update takes a scan
 * off its pending list. The public setters and getters lock the same mutex, so they can be used
 * while the server is running.
 */
#include "fake_platform/fake_platform.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "common/text/base64.hpp"

namespace fake_platform {

namespace {

using test_support::ScriptedReply;
using json = nlohmann::json;

// Searched for anywhere in the target, so a path prefix in front of it is accepted.
constexpr std::string_view root = "/api/v1/discovery/";

ScriptedReply json_reply(unsigned status, const json& body) {
    ScriptedReply r = ScriptedReply::with_status(status, body.dump());
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

// substr clamps to the length of s, so an s shorter than p simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Sets both the connection id and the key or neither; a missing header, another scheme, bad base64
// or no colon leaves them empty, which answer() turns into a 401. The split is at the first colon,
// so "abc:k:1" gives connection "abc" and key "k:1".
void parse_authorization(const test_support::Headers& headers, Received& r) {
    const auto auth = test_support::find_header(headers, "Authorization");
    if (!auth || !starts_with(*auth, "Basic ")) return;
    const auto decoded = common::text::base64_decode_strict(std::string_view(*auth).substr(6));
    if (!decoded) return;
    const std::string text(decoded->begin(), decoded->end());
    const auto colon = text.find(':');
    if (colon == std::string::npos) return;
    r.connection_id = text.substr(0, colon);
    r.api_key = text.substr(colon + 1);
}

// Reply members are the body's, with the required ones filled when the body left them null.
json echo_on_prem(const json& body) {
    json reply = json::object();
    // contains() must come first: operator[] on a const json has undefined behavior for an absent
    // key.
    reply["hostname"] = body.contains("hostname") && body["hostname"].is_string() ? body["hostname"] : json("");
    if (body.contains("resource_summary") && body["resource_summary"].is_object())
        reply["resource_summary"] = body["resource_summary"];
    else
        reply["resource_summary"] = {{"database_count", 0}};
    return reply;
}

}  // namespace

std::string describe(const Received& r) {
    std::string line = std::to_string(r.call) + " " + r.method + " " + (r.region.empty() ? "" : r.region + "/") +
                       r.operation + " connection=" + r.connection_id.value_or("-");
    if (r.client_cert_subject) line += " cert=\"" + *r.client_cert_subject + "\"";
    line += " -> " + std::to_string(r.status);
    if (!r.body.empty()) {
        // Long result bodies are cut so that one request stays one readable line.
        constexpr std::size_t shown = 400;
        // The cut counts bytes: a 1000-byte body shows its first 400 and then "... (1000 bytes)".
        std::string body = r.body.substr(0, shown);
        std::replace(body.begin(), body.end(), '\n', ' ');
        line += " body=" + body;
        if (r.body.size() > shown) line += "... (" + std::to_string(r.body.size()) + " bytes)";
    }
    return line;
}

FakePlatform::FakePlatform(Options options)
    : check_results_(options.check_results), keep_received_(options.keep_received) {
    server_ = std::make_unique<test_support::HttpsServer>(std::move(options.server));
    server_->set_handler([this](const test_support::RecordedRequest& request) { return handle(request); });
}

FakePlatform::~FakePlatform() { server_.reset(); }

std::string FakePlatform::url() const {
    // The server's URL for "/" ends in a slash, which is dropped so that callers can append paths
    // starting with one.
    std::string u = server_->url("/");
    u.pop_back();
    return u;
}

std::uint16_t FakePlatform::port() const { return server_->port(); }
std::size_t FakePlatform::handshakes() const { return server_->handshakes(); }

// Apart from the three arguments every value is fixed, so equal arguments give identical text.
std::string FakePlatform::scan_json(std::string_view connection_id, std::string_view scan_id, std::string_view status) {
    json scan = {
        {"acct_id", "8a1f6c2e-5b7d-4c3e-9f0a-1b2c3d4e5f60"},
        {"connection_id", connection_id},
        {"created_at", "20240131T235959Z"},
        {"ended_at", nullptr},
        {"group_id", "4b3c2d1e-0f9a-4b8c-8d7e-6f5a4b3c2d1e"},
        {"last_updated_at", "20240131T235959Z"},
        {"scan_errors", json::array()},
        {"scan_id", scan_id},
        {"scan_status", status},
    };
    return scan.dump();
}

void FakePlatform::add_pending_scan(std::string_view connection_id, std::string scan_json_text) {
    std::lock_guard lock(mutex_);
    // Parsing with exceptions off yields a discarded value for bad text, which is not an object. A
    // text without a string scan_id is still queued, but updates and results for it get 404
    // because no owner is noted.
    const auto parsed = json::parse(scan_json_text, nullptr, false);
    if (parsed.is_object() && parsed.contains("scan_id") && parsed["scan_id"].is_string())
        known_scans_[parsed["scan_id"].get<std::string>()] = std::string(connection_id);
    pending_[std::string(connection_id)].push_back(std::move(scan_json_text));
}

std::vector<std::string> FakePlatform::pending_scans(std::string_view connection_id) const {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(connection_id);
    return it == pending_.end() ? std::vector<std::string>{} : it->second;
}

void FakePlatform::require_api_key(std::string_view connection_id, std::string api_key) {
    std::lock_guard lock(mutex_);
    // A connection with no entry here is accepted with any key; a second call replaces the key.
    api_keys_[std::string(connection_id)] = std::move(api_key);
}

void FakePlatform::script_call(std::size_t n, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    // Call numbers only rise, so an entry is used at most once, and one set for a number already
    // passed has no effect.
    scripted_[n] = std::move(reply);
}

std::vector<Received> FakePlatform::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void FakePlatform::on_request(std::function<void(const Received&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

ScriptedReply FakePlatform::handle(const test_support::RecordedRequest& request) {
    Received r;
    r.at = std::chrono::steady_clock::now();
    r.method = request.method;
    r.target = request.target;
    r.headers = request.headers;
    r.body = request.body;
    r.client_cert_subject = request.client_cert_subject;
    parse_authorization(request.headers, r);

    std::function<void(const Received&)> observer;
    ScriptedReply reply;
    {
        // Numbering, answering and recording share one lock, so received_ stays in call order and
        // concurrent requests see the pending lists change one at a time.
        std::lock_guard lock(mutex_);
        r.call = ++calls_;
        if (auto it = scripted_.find(r.call); it != scripted_.end()) {
            // A scripted reply bypasses answer(): credentials are not checked and no state
            // changes, so a scripted failure of a PATCH leaves its scan pending. The region is not
            // split off either; "eu/scans" stays whole in operation.
            reply = it->second;
            const auto root_at = r.target.find(root);
            if (root_at != std::string::npos) r.operation = r.target.substr(root_at + root.size());
        } else {
            reply = answer(r);
        }
        // Replies of another kind, such as a stall, are recorded with status 0.
        r.status = reply.kind == ScriptedReply::Kind::respond ? reply.status : 0;
        if (keep_received_) received_.push_back(r);
        // Copied so that it can run after the unlock. The mutex is not recursive, and an observer
        // calling received() or add_pending_scan() under it would deadlock.
        observer = observer_;
    }
    // Runs before the reply is returned to the server, so a slow observer delays the response.
    if (observer) observer(r);
    return reply;
}

// Called with the mutex held.
ScriptedReply FakePlatform::answer(Received& r) {
    const auto root_at = r.target.find(root);
    if (root_at == std::string::npos) return json_reply(404, {{"error", "not found"}});
    std::string_view op = std::string_view(r.target).substr(root_at + root.size());
    // For example "/api/v1/discovery/eu/scans?limit=1" gives region "eu" and operation
    // "scans?limit=1". Without a region segment, region stays empty.
    for (std::string_view region : {"na/", "eu/"}) {
        if (starts_with(op, region)) {
            r.region = std::string(region.substr(0, 2));
            op.remove_prefix(3);
            break;
        }
    }
    r.operation = std::string(op);

    // Checked after the operation is filled in, so refused requests are still recorded with it.
    if (!r.connection_id) return ScriptedReply::with_status(401, "missing or malformed Authorization");
    if (auto key = api_keys_.find(*r.connection_id); key != api_keys_.end() && key->second != r.api_key)
        return ScriptedReply::with_status(401, "invalid API key");

    const std::string& connection = *r.connection_id;
    const bool unchecked = !check_results_ && r.method == "PUT" && op.ends_with("/results");
    // An empty or unchecked body becomes a JSON null, which passes the 400 test below and is
    // refused later only where an object is needed.
    const json body = r.body.empty() || unchecked ? json() : json::parse(r.body, nullptr, false);
    if (!r.body.empty() && body.is_discarded()) return ScriptedReply::with_status(400, "body is not JSON");

    if (r.method == "GET" && starts_with(op, "scans")) {
        std::size_t limit = SIZE_MAX;
        if (const auto q = op.find("limit="); q != std::string_view::npos) {
            const auto digits = op.substr(q + 6);
            // from_chars leaves limit unchanged when it finds no digits or the number overflows,
            // so "limit=" lists everything, while "limit=2&x=1" stops at the ampersand and gives
            // 2.
            std::from_chars(digits.data(), digits.data() + digits.size(), limit);
        }
        json items = json::array();
        // Listing removes nothing; the same scans come back, oldest first, on the next call.
        if (auto it = pending_.find(connection); it != pending_.end())
            for (std::size_t i = 0; i < it->second.size() && i < limit; ++i) items.push_back(json::parse(it->second[i]));
        return json_reply(200, {{"items", items}});
    }

    if (starts_with(op, "scans/")) {
        std::string_view rest = op.substr(6);
        // The test for more than 8 characters demands a non-empty id before "/results":
        // "abc/results" gives scan id "abc".
        const bool results = rest.size() > 8 && rest.substr(rest.size() - 8) == "/results";
        const std::string scan_id(results ? rest.substr(0, rest.size() - 8) : rest);
        const auto known = known_scans_.find(scan_id);
        // A scan owned by another connection is answered just like an unknown one. Ids stay known
        // after leaving the pending list, so results can still be uploaded once a scan has
        // finished.
        if (known == known_scans_.end() || known->second != connection)
            return json_reply(404, {{"error", "scan not found"}});
        if (results && r.method == "PUT") {
            if (unchecked) return ScriptedReply::with_status(200, "");
            if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
                return ScriptedReply::with_status(422, "results body must hold an items array");
            return ScriptedReply::with_status(200, "");
        }
        if (!results && r.method == "PATCH") {
            if (!body.is_object() || !body.contains("scan_status"))
                return ScriptedReply::with_status(422, "status body must hold scan_status");
            const json& status = body["scan_status"];
            // A status that is not a string is accepted with 200 but keeps the scan pending.
            if (status.is_string() && status != "in_progress" && status != "pending") {
                auto& list = pending_[connection];
                // Removes every queued copy with this id, should the same scan have been added
                // twice.
                std::erase_if(list, [&](const std::string& s) {
                    const auto scan = json::parse(s, nullptr, false);
                    return scan.is_object() && scan.value("scan_id", "") == scan_id;
                });
            }
            return ScriptedReply::with_status(200, "");
        }
        return ScriptedReply::with_status(405, "method not allowed");
    }

    if (starts_with(op, "connections/") && r.method == "PATCH") {
        if (!body.is_object()) return ScriptedReply::with_status(422, "details body must be an object");
        // Only this operation builds its reply from selected members; the two agent operations
        // below return the body as it came.
        if (op.ends_with("/on_prem_details")) return json_reply(200, echo_on_prem(body));
        if (op.ends_with("/kvx_agent_details") || op.ends_with("/clm_agent_details")) return json_reply(200, body);
    }
    return json_reply(404, {{"error", "not found"}});
}

}  // namespace fake_platform
