#include "scanner/kvx/kvx_directory.hpp"

#include <utility>

#include "common/json/json.hpp"

// Until the account and group records are built, the replies are read as
// buffered values and only the members the scan uses are taken from them.
namespace qnlscnr::scanner::kvx {
struct BufferedReply {
    common::json::Value value;
};
}  // namespace qnlscnr::scanner::kvx

template <>
struct common::json::Codec<qnlscnr::scanner::kvx::BufferedReply> {
    template <class Src>
    static bool read(Src& src, qnlscnr::scanner::kvx::BufferedReply& out) {
        return src.buffer(out.value);
    }
    static void write(std::string&, const qnlscnr::scanner::kvx::BufferedReply&) {}
};

namespace qnlscnr::scanner::kvx {

namespace asio = boost::asio;
namespace gen = korbo::api_model::generated;
using korbo::api_model::Error;
using korbo::client::common::KorboClient;
using korbo::client::common::Result;

namespace {

const common::json::Value* member(const common::json::Value& object, std::string_view name) {
    for (const auto& m : object.members())
        if (m.key == name) return &m.value;
    return nullptr;
}

}  // namespace

asio::awaitable<Result<std::optional<FirstAccount>>> first_account(const KorboClient& client) {
    auto request = client.json_request<BufferedReply>("GET", "/sys/v1/accounts?", std::nullopt);
    auto reply = co_await std::move(request);
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    const auto& list = reply->value;
    if (list.kind() != common::json::Value::Kind::array)
        co_return common::make_unexpected(Error::other("the account list is not an array"));
    if (list.items().empty()) co_return std::optional<FirstAccount>{};
    FirstAccount first;
    if (const auto* policy = member(list.items().front(), "cryptographic_policy"); policy && !policy->is_null()) {
        auto read = common::json::read_buffered<gen::CryptographicPolicy>(*policy);
        if (!read) co_return common::make_unexpected(Error::encoder(std::move(read).error()));
        first.cryptographic_policy = std::move(read).value();
    }
    co_return std::optional<FirstAccount>(std::move(first));
}

asio::awaitable<Result<GroupDetails>> group_details(const KorboClient& client, const common::text::Uuid& group_id) {
    std::string path = "/sys/v1/groups/";
    group_id.append_to(path);
    auto request = client.json_request<BufferedReply>("GET", std::move(path), std::nullopt);
    auto reply = co_await std::move(request);
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    const auto* name = member(reply->value, "name");
    if (name == nullptr || name->kind() != common::json::Value::Kind::string)
        co_return common::make_unexpected(Error::other("the group has no name"));
    co_return GroupDetails{name->as_string(), {}};
}

}  // namespace qnlscnr::scanner::kvx
