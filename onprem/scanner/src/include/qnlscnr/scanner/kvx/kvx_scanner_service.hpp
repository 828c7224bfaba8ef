#pragma once
// The scanner service of a KVX connection, as far as this build has it: its
// heartbeat sends the host name, the KVX service URL and the app id (the
// account id stays null until the key-management client is built in); its
// scan fails with a text saying that KVX scanning is not in this build yet.

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/config.hpp"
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

    common::text::Uuid connection_id() const { return connection_.connection_id; }
    boost::asio::awaitable<common::Result<http::ostra::OstraClient>> ostra_client() const;
    // Fails with the URL parser's text when the KVX `url` does not parse; nothing is sent then.
    boost::asio::awaitable<common::Result<void>> update_connection_details(const http::ostra::OstraClient& client,
                                                                           const common::text::Uuid& connection_id) const;
    boost::asio::awaitable<common::Result<ScanErrors>> scan(const tarvesta_api_model::generated::Scan& scan,
                                                            const http::ostra::OstraClient& client) const;

private:
    config::OstraConfig ostra_;
    config::OstraKvxConnectionConfig connection_;
    ServiceOptions options_;
};

static_assert(ScannerService<KvxScannerService>);

}  // namespace qnlscnr::scanner::kvx
