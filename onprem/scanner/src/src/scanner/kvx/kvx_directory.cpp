/*
 * Runs the list-accounts and get-group operations on the client it is handed and cuts each reply
 * down to the fields the KVX scan uses. A failed call passes its error on unchanged. For accounts
 * there are two layers to check: the Result tells whether the call worked, and the optional inside
 * it whether the list had an account.
 */
#include "scanner/kvx/kvx_directory.hpp"

#include <utility>

#include "korbo/api_model/generated/account.hpp"
#include "korbo/api_model/generated/group.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_conversions.hpp"

namespace qnlscnr::scanner::kvx {

namespace asio = boost::asio;
namespace ops = korbo::operations;
using korbo::client::common::KorboClient;
using korbo::client::common::Result;

asio::awaitable<Result<std::optional<FirstAccount>>> first_account(const KorboClient& client) {
    auto request = client.execute<ops::OperationListAccounts>(ops::NoBody{}, ops::NoParams{}, std::nullopt);
    auto accounts = co_await std::move(request);
    if (!accounts) co_return common::make_unexpected(std::move(accounts).error());
    if (accounts->empty()) co_return std::optional<FirstAccount>{};
    // Only the front account counts, and its policy may itself be absent, so a present
    // FirstAccount does not promise a policy.
    co_return std::optional<FirstAccount>(FirstAccount{std::move(accounts->front().cryptographic_policy)});
}

asio::awaitable<Result<GroupDetails>> group_details(const KorboClient& client, const common::text::Uuid& group_id) {
    auto request = client.execute<ops::OperationGetGroup>(ops::NoBody{}, group_id, std::nullopt);
    auto group = co_await std::move(request);
    if (!group) co_return common::make_unexpected(std::move(group).error());
    co_return GroupDetails{std::move(group->name),
                           tarvesta_models::scan_inventory::kvx::zrb_configs_to_kvx_configs(group->zrb)};
}

}  // namespace qnlscnr::scanner::kvx
