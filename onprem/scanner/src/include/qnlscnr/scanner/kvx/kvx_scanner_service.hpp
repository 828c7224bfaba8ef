#pragma once
// The scanner service of a KVX connection. Its scan opens a key-management
// session, reads the account's cryptographic policy, lists every security
// object by name in pages of 1000 and posts each page, led by the policy,
// before it asks for the next. Its heartbeat learns the KVX account id once
// and reports it with the host name, the KVX URL and the app id.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "model_types/public_/cryptographic_policy.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/http/kvx/create_kvx_sdk.hpp"
#include "qnlscnr/http/ostra/ostra_client.hpp"
#include "qnlscnr/scanner/scanner_service.hpp"
#include "qnlscnr/scanner/service_options.hpp"
#include "tarvesta_api_model/generated/scan.hpp"

namespace qnlscnr::scanner::kvx {

class KvxScannerService {
public:
    // Copies what it needs; cannot fail.
    KvxScannerService(const config::OstraConfig& ostra, const config::OstraKvxConnectionConfig& connection,
                      ServiceOptions options = {});

    common::text::Uuid connection_id() const { return connection_id_; }
    boost::asio::awaitable<common::Result<http::ostra::OstraClient>> ostra_client() const;
    // Learns the account id on the first beat that finds an object; fails
    // with the URL parser's text when the KVX `url` does not parse.
    boost::asio::awaitable<common::Result<void>> update_connection_details(const http::ostra::OstraClient& client,
                                                                           const common::text::Uuid& connection_id);
    boost::asio::awaitable<common::Result<ScanErrors>> scan(const tarvesta_api_model::generated::Scan& scan,
                                                            const http::ostra::OstraClient& client) const;
    // The first account's policy; no policy when it has none or it does not
    // read back; an error only when the accounts cannot be listed.
    boost::asio::awaitable<common::Result<std::optional<model_types::public_::CryptographicPolicy>>>
    fetch_kvx_crypto_policy(const http::kvx::KvxSdk& sdk) const;

    const std::optional<common::text::Uuid>& kvx_account_id() const { return kvx_account_id_; }

    static constexpr std::uint32_t page_size = 1000;

private:
    // A new session on the KVX settings alone.
    boost::asio::awaitable<common::Result<http::kvx::KvxSdk>> sdk() const;

    config::KvxConfig kvx_config_;
    config::OstraConnectionCredential credential_;
    common::text::Uuid connection_id_;
    config::OstraConfig ostra_config_;
    std::optional<common::text::Uuid> kvx_account_id_;
    ServiceOptions options_;
};

static_assert(ScannerService<KvxScannerService>);

}  // namespace qnlscnr::scanner::kvx
