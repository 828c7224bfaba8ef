#include "tarvesta_models/scan_inventory/clm/clm_certificate.hpp"

namespace tarvesta_models::scan_inventory::clm {

common::Result<void> write_json(std::string& out, const ClmCertificate& certificate) {
    const std::size_t at = out.size();
    const model_types::time::TimeWriteCheck check;
    common::json::write(out, certificate);
    if (check.failed()) {
        out.resize(at);
        return check.result();
    }
    return {};
}

}  // namespace tarvesta_models::scan_inventory::clm
