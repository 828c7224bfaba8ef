/*
 * Merges the user name and password written beside a database entry into its password credential,
 * then collapses repeated databases and code repositories by URI.
 */
#include "qnlscnr/config/onprem.hpp"

#include <unordered_map>

namespace qnlscnr::config {

namespace {

// Keyed by exact text; the last entry wins, in the place of the first.
template <class T>
std::vector<T> last_by_uri(std::vector<T> items) {
    std::vector<T> out;
    std::unordered_map<std::string, std::size_t> index;
    for (auto& item : items) {
        // For URIs A, B, A the third item finds index 0 and replaces the first, giving two items.
        auto [it, inserted] = index.emplace(item.uri, out.size());
        if (inserted)
            out.push_back(std::move(item));
        else
            out[it->second] = std::move(item);
    }
    return out;
}

}  // namespace

void OstraOnPremConnectionConfig::normalize() {
    for (auto& db : databases) {
        if (auto* p = std::get_if<DatabaseCredential::Password>(&db.credential.get())) {
            // Only an unspecified value is filled in, so one set inside the credential wins.
            if (p->username.kind() == ConfigValue::Kind::unspecified && db.username) p->username = *db.username;
            if (p->password.kind() == ConfigValue::Kind::unspecified && db.password) p->password = *db.password;
        }
        // Cleared for every credential kind, so a second call has nothing left to merge.
        db.username.reset();
        db.password.reset();
    }
    databases = last_by_uri(std::move(databases));
    code_repos = last_by_uri(std::move(code_repos));
}

}  // namespace qnlscnr::config
