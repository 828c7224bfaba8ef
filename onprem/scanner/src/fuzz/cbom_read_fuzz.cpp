// A CBOM file of any shape, read as the agent reads what a scanning program
// left behind, in both forms: results or an error text, never a crash; the
// results are written as valid JSON or refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json/json.hpp"
#include "common/utils/host_name.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/scanner/cbom.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"

namespace {

void check(const common::Result<std::vector<tarvesta_api_model::scans::ScanResult>>& read) {
    if (!read) {
        if (read.error().message().empty()) std::abort();
        return;
    }
    const tarvesta_api_model::scans::ScanResultsRequest body{*read};
    std::string written;
    if (!model_types::time::write_checked(written, body)) return;
    if (!common::json::parse_value(written)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const common::utils::FakeHostName host("scan-host");
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace onprem = tarvesta_models::scan_inventory::onprem;
    const qnlscnr::scanner::CbomForm image = qnlscnr::scanner::ContainerCbom{onprem::ScannedResourceImage{}};
    check(qnlscnr::scanner::read_cbom_text(text, "/var/lib/quintrel/scanner/cbom/x.json", image, host));
    qnlscnr::config::CodeRepoConfig repo;
    repo.uri = "https://git.example.com/org/repo.git";
    repo.branch = "main";
    const qnlscnr::scanner::CbomForm source = qnlscnr::scanner::SourceCodeCbom{&repo};
    check(qnlscnr::scanner::read_cbom_text(text, "/var/lib/quintrel/scanner/cbom/repo/cbom.json", source, host));
    return 0;
}
