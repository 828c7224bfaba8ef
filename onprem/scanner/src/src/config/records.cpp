/*
 * Reads the document root into a Config, and separately settles its connection list by collapsing
 * repeated ids and normalising the on-premises entries.
 */
#include "records.hpp"

#include <unordered_map>

#include "described.hpp"

namespace qnlscnr::config::detail {

common::Result<Config> read_config(const Node& root) { return read_described<Config>(root, Path(), Mode::direct); }

void finish(Config& config) {
    std::vector<OstraConnectionConfig> unique;
    std::unordered_map<common::text::Uuid, std::size_t> index;
    for (auto& c : config.connections) {
        auto [it, inserted] = index.emplace(c.connection_id(), unique.size());
        if (inserted)
            unique.push_back(std::move(c));
        else
            unique[it->second] = std::move(c);
    }
    // Running after the collapse, this spares entries that a later duplicate replaced.
    for (auto& c : unique)
        if (auto* onprem = std::get_if<OstraOnPremConnectionConfig>(&c.get())) onprem->normalize();
    config.connections = std::move(unique);
}

}  // namespace qnlscnr::config::detail
