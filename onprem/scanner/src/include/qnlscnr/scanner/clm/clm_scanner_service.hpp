#pragma once
// The scanner service of a CLM connection: its heartbeat sends the host name,
// the CLM provider's URL and the provider; its scan authenticates a listing
// and a detail client, pages lazily through the certificate list, fetches up
// to 6 certificates at a time and posts them in batches of at most 200.

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/http/ostra/ostra_client.hpp"
#include "qnlscnr/scanner/scanner_service.hpp"
#include "qnlscnr/scanner/service_options.hpp"
#include "tarvesta_api_model/generated/scan.hpp"

namespace qnlscnr::scanner::clm {

class ClmScannerService {
public:
    // Copies what it needs; cannot fail.
    ClmScannerService(const config::OstraConfig& ostra, const config::OstraClmConnectionConfig& connection,
                      ServiceOptions options = {});

    common::text::Uuid connection_id() const { return connection_.connection_id; }
    boost::asio::awaitable<common::Result<http::ostra::OstraClient>> ostra_client() const;
    // Fails with the URL parser's text when the CLM `url` does not parse; nothing is sent then.
    boost::asio::awaitable<common::Result<void>> update_connection_details(const http::ostra::OstraClient& client,
                                                                           const common::text::Uuid& connection_id) const;
    boost::asio::awaitable<common::Result<ScanErrors>> scan(const tarvesta_api_model::generated::Scan& scan,
                                                            const http::ostra::OstraClient& client) const;

    // Scan limits.
    static constexpr std::size_t max_detail_requests = 6;
    static constexpr std::size_t batch_size = 200;

private:
    config::OstraConfig ostra_;
    config::OstraClmConnectionConfig connection_;
    ServiceOptions options_;
};

static_assert(ScannerService<ClmScannerService>);

}  // namespace qnlscnr::scanner::clm
