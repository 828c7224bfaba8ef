#pragma once
// The two reads of a KVX scan beside the security-object listing: the
// account list (for the first account's cryptographic policy) and a group
// (for its name and external key stores), each in the scan's session.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/text/uuid.hpp"
#include "korbo/api_model/generated/crypto_policy.hpp"
#include "korbo/client/common.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_sobject.hpp"

namespace qnlscnr::scanner::kvx {

struct FirstAccount {
    std::optional<korbo::api_model::generated::CryptographicPolicy> cryptographic_policy;
};

struct GroupDetails {
    std::string name;
    std::vector<tarvesta_models::scan_inventory::kvx::KvxZrbConfig> zrb_configs;
};

// GET "/sys/v1/accounts?": none for an empty list, else the first account.
boost::asio::awaitable<korbo::client::common::Result<std::optional<FirstAccount>>> first_account(
    const korbo::client::common::KorboClient& client);

// GET "/sys/v1/groups/<id>".
boost::asio::awaitable<korbo::client::common::Result<GroupDetails>> group_details(
    const korbo::client::common::KorboClient& client, const common::text::Uuid& group_id);

}  // namespace qnlscnr::scanner::kvx
