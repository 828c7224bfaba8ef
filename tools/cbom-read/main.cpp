// cbom-read: reads a CBOM file as the agent does after a scanning program ran
// and prints the results body it would post (one line per request), or the
// error text that would go into the scan's errors.
//
//   cbom-read FILE                         container form (image record first,
//                                          then items of 50 components)
//   cbom-read --repo URI [--branch B] [--subfolder S] FILE    source-code form
//
// Exit status: 0 when the file was read, 1 with its error, 2 on bad usage.

#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "common/utils/host_name.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/scanner/cbom.hpp"

int main(int argc, char** argv) {
    CLI::App app("Reads a CBOM file into the results the agent would post");
    std::string file;
    std::optional<std::string> repo, branch, subfolder;
    std::string resource = "image";
    app.add_option("file", file, "the CBOM file")->required();
    app.add_option("--repo", repo, "read in the source-code form for this repository URI");
    app.add_option("--branch", branch, "the repository's configured branch");
    app.add_option("--subfolder", subfolder, "the repository's configured subfolder");
    app.add_option("--scanned", resource, "container form: image, tar:PATH or directory:PATH");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }

    namespace onprem = tarvesta_models::scan_inventory::onprem;
    qnlscnr::config::CodeRepoConfig config;
    qnlscnr::scanner::CbomForm form;
    if (repo) {
        config.uri = *repo;
        config.branch = branch;
        config.subfolder = subfolder;
        form = qnlscnr::scanner::SourceCodeCbom{&config};
    } else if (resource.rfind("tar:", 0) == 0) {
        form = qnlscnr::scanner::ContainerCbom{onprem::ScannedResourceTar{resource.substr(4)}};
    } else if (resource.rfind("directory:", 0) == 0) {
        form = qnlscnr::scanner::ContainerCbom{onprem::ScannedResourceDirectory{resource.substr(10)}};
    } else if (resource == "image") {
        form = qnlscnr::scanner::ContainerCbom{onprem::ScannedResourceImage{}};
    } else {
        std::cerr << "--scanned: expected image, tar:PATH or directory:PATH\n";
        return 2;
    }

    const common::utils::SystemHostName host;
    auto items = qnlscnr::scanner::read_cbom_file(file, form, host);
    if (!items) {
        std::cout << items.error().message() << "\n";
        return 1;
    }
    // The container form posts each item alone, the source-code form all at once.
    std::vector<std::vector<tarvesta_api_model::scans::ScanResult>> requests;
    if (repo) {
        requests.push_back(std::move(*items));
    } else {
        for (auto& item : *items) requests.push_back({std::move(item)});
    }
    for (auto& request : requests) {
        tarvesta_api_model::scans::ScanResultsRequest body{std::move(request)};
        std::string out;
        if (auto written = model_types::time::write_checked(out, body); !written) {
            std::cout << written.error().message() << "\n";
            return 1;
        }
        std::cout << out << "\n";
    }
    return 0;
}
