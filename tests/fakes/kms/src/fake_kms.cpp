#include "fake_kms/fake_kms.hpp"

namespace fake_kms {

using test_support::ScriptedReply;

FakeKms::FakeKms(Options options)
    : options_(std::move(options)), server_(test_support::HttpsServerOptions{.client_cert = options_.client_cert}) {
    server_.set_handler([this](const test_support::RecordedRequest& r) { return answer(r); });
}

std::string FakeKms::url(std::string_view path) const {
    std::string base = server_.url("/");
    base.pop_back();
    return base + std::string(path);
}

void FakeKms::expect_session_authorization(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    session_auth_ = std::move(value);
}

void FakeKms::route(std::string method, std::string path, std::string query, unsigned status, std::string body) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(path), std::move(query)}] = {status, std::move(body)};
}

void FakeKms::push(ScriptedReply reply) { server_.push(std::move(reply)); }

std::vector<test_support::RecordedRequest> FakeKms::requests() const { return server_.requests(); }

std::string FakeKms::session_answer() const {
    return R"({"token_type":"Bearer","expires_in":600,"access_token":")" + options_.token + R"(","entity_id":")" +
           options_.entity_id + R"("})";
}

ScriptedReply FakeKms::answer(const test_support::RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const auto authorization = test_support::find_header(request.headers, "Authorization");
    const auto q = request.target.find('?');
    const std::string path = request.target.substr(0, q);
    const std::string query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
    if (request.method == "POST" && path == "/sys/v1/session/auth") {
        if (authorization != session_auth_) return ScriptedReply::with_status(401, "invalid credentials");
        ScriptedReply ok = ScriptedReply::with_status(200, session_answer());
        ok.headers.emplace_back("Content-Type", "application/json");
        return ok;
    }
    if (authorization != "Bearer " + options_.token) return ScriptedReply::with_status(401, "missing or invalid token");
    const auto it = routes_.find({request.method, path, query});
    if (it == routes_.end()) return ScriptedReply::with_status(404, "no such route");
    ScriptedReply reply = ScriptedReply::with_status(it->second.first, it->second.second);
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

}  // namespace fake_kms
