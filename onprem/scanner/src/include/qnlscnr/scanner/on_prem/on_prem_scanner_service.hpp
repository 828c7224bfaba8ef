#pragma once
// The scanner service of an on-premises connection: its heartbeat reports
// the host name and the connection's resource counts; its scan runs the four
// extensions side by side and joins their error texts.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/http/ostra/ostra_client.hpp"
#include "qnlscnr/scanner/container/container_image_extension.hpp"
#include "qnlscnr/scanner/database/database_extension.hpp"
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_extension.hpp"
#include "qnlscnr/scanner/scanner_service.hpp"
#include "qnlscnr/scanner/service_options.hpp"
#include "qnlscnr/scanner/source_code/source_code_extension.hpp"
#include "tarvesta_api_model/generated/scan.hpp"

namespace qnlscnr::scanner::on_prem {

class OnPremScannerService {
public:
    // Fails only when the filesystem-accumulator part cannot be set up; the
    // error is returned unchanged.
    static boost::asio::awaitable<common::Result<OnPremScannerService>> create(
        const config::OstraConfig& ostra, const config::OstraOnPremConnectionConfig& connection,
        ServiceOptions options = {});

    common::text::Uuid connection_id() const { return connection_.connection_id; }

    // A new platform client for the calling task.
    boost::asio::awaitable<common::Result<http::ostra::OstraClient>> ostra_client() const;

    // The accumulator's health (logged only), the four counts (database,
    // source code, accumulator, container image: the first failure ends the
    // call), then the details sent for `connection_id`.
    boost::asio::awaitable<common::Result<void>> update_connection_details(const http::ostra::OstraClient& client,
                                                                           const common::text::Uuid& connection_id) const;

    // The database, source-code, container-image and accumulator texts, in
    // this order; the first failed extension in that order fails the scan.
    boost::asio::awaitable<common::Result<ScanErrors>> scan(const tarvesta_api_model::generated::Scan& scan,
                                                            const http::ostra::OstraClient& client) const;

private:
    OnPremScannerService(config::OstraConfig ostra, config::OstraOnPremConnectionConfig connection,
                         ServiceOptions options, fs_accumulator::FsAccumulatorScannerExtension fs_accumulator);

    config::OstraConfig ostra_;
    config::OstraOnPremConnectionConfig connection_;
    ServiceOptions options_;
    source_code::SourceCodeScannerExtension source_code_;
    container::ContainerImageScannerExtension container_;
    database::DatabaseScannerExtension database_;
    fs_accumulator::FsAccumulatorScannerExtension fs_accumulator_;
};

static_assert(ScannerService<OnPremScannerService>);

}  // namespace qnlscnr::scanner::on_prem
