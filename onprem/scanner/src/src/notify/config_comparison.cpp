// The comparison of a re-read configuration with the running one. Secrets
// compare by their source (text, file path, variable name) and never reach a
// record; URLs are logged without user-info.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/logging/log.hpp"
#include "common/url/url.hpp"
#include "qnlscnr/notify/config_file_watcher.hpp"

namespace qnlscnr::notify {

namespace {

constexpr std::string_view kTarget = "qnlscnr::notify";

void log_connection(std::string_view message, const common::text::Uuid& id) {
    const std::string connection = id.to_string();
    QNL_LOG_INFO(kTarget, message, {"connection", connection});
}

// Entries of `now` by their exact `uri`; of several with one `uri` the last.
template <class Entry>
std::unordered_map<std::string_view, const Entry*> by_uri(const std::vector<Entry>& entries) {
    // Keys view the entries' own uri text and values point into the vector, so the index is valid
    // only while that vector lives unchanged.
    std::unordered_map<std::string_view, const Entry*> index;
    index.reserve(entries.size());
    for (const auto& e : entries) index.insert_or_assign(std::string_view(e.uri), &e);
    return index;
}

}  // namespace

// Only the credential is compared here, and the record names the connection without saying what
// the credential was or became.
void log_kvx_connection_modifications(const config::OstraKvxConnectionConfig& old,
                                      const config::OstraKvxConnectionConfig& now) {
    if (!(old.credential == now.credential)) log_connection("Connection credentials has been modified", old.connection_id);
}

// The three checks are independent, so one reload can give up to three records for a connection.
// The url record says only that it changed and shows neither value.
void log_clm_connection_modifications(const config::OstraClmConnectionConfig& old,
                                      const config::OstraClmConnectionConfig& now) {
    if (!(old.clm.credential == now.clm.credential))
        log_connection("Connection credentials has been modified", old.connection_id);
    if (old.clm.provider != now.clm.provider) log_connection("Clm provider has been modified", old.connection_id);
    if (old.clm.url != now.clm.url) log_connection("Clm provider url has been modified", old.connection_id);
}

void log_onprem_connection_modifications(const config::OstraOnPremConnectionConfig& old,
                                         const config::OstraOnPremConnectionConfig& now) {
    const auto& id = old.connection_id;
    if (!(old.credential == now.credential)) log_connection("Connection credentials has been modified", id);

    // Presence is settled first, so the TLS settings are read only when both sides have an
    // accumulator. Other differences between two present accumulators give no record.
    if (!old.fs_accumulator && now.fs_accumulator) {
        log_connection("Connection's Filesystem Accumulator config has been added", id);
    } else if (old.fs_accumulator && !now.fs_accumulator) {
        log_connection("Connection's Filesystem Accumulator config has been removed", id);
    } else if (old.fs_accumulator && now.fs_accumulator &&
               old.fs_accumulator->server_configs.tls != now.fs_accumulator->server_configs.tls) {
        log_connection("Connection's Filesystem Accumulator TLS config has been modified", id);
    }

    const std::string connection = id.to_string();
    const auto repos = by_uri(now.code_repos);
    for (const auto& repo : old.code_repos) {
        const auto it = repos.find(repo.uri);
        if (it == repos.end() || repo.credential == it->second->credential) continue;
        // The pairing needs the full uri, the record must not show its user-info, so it is
        // stripped only here.
        const std::string uri = common::url::strip_userinfo_text(repo.uri);
        QNL_LOG_INFO(kTarget, "Source code repo credentials has been modified", {"connection", connection},
                     {"repo", uri});
    }
    // Same pairing as for the repositories; the "host" field carries the whole uri without
    // user-info, not just a host name.
    const auto databases = by_uri(now.databases);
    for (const auto& db : old.databases) {
        const auto it = databases.find(db.uri);
        if (it == databases.end() || db.credential == it->second->credential) continue;
        const std::string uri = common::url::strip_userinfo_text(db.uri);
        QNL_LOG_INFO(kTarget, "Database credentials has been modified", {"connection", connection}, {"host", uri});
    }
}

// Expects two configurations of the same connection id. If the kind is unchanged, the comparison
// for that kind runs; if it changed, a single record names the new kind and no fields are
// compared, since the two sides have different types.
void log_connection_modifications(const config::OstraConnectionConfig& old, const config::OstraConnectionConfig& now) {
    const auto& id = old.connection_id();
    if (const auto* o = old.kvx()) {
        if (const auto* n = now.kvx()) return log_kvx_connection_modifications(*o, *n);
        // With kvx ruled out just above, a connection that is not clm must be onprem; the branches
        // below work out the new kind by elimination in the same way.
        return log_connection(now.clm() ? "Connection is modified to scan clm resources"
                                         : "Connection is modified to scan onprem resources",
                              id);
    }
    if (const auto* o = old.clm()) {
        if (const auto* n = now.clm()) return log_clm_connection_modifications(*o, *n);
        return log_connection(now.kvx() ? "Connection is modified to scan kvx"
                                         : "Connection is modified to scan onprem resources",
                              id);
    }
    // Reached only when the old side is neither kvx nor clm. The pointer is used unchecked, so
    // this relies on a connection being one of the three kinds; a fourth kind needs its own branch
    // before this line.
    const auto* o = old.onprem();
    if (const auto* n = now.onprem()) return log_onprem_connection_modifications(*o, *n);
    log_connection(now.kvx() ? "Connection is modified to scan kvx" : "Connection is modified to scan clm", id);
}

// Logs the general notice first, even when nothing below differs, then the url, added connections,
// deleted ones, and changes within those present on both sides. The path serves only as a log
// field; nothing is read from it here.
void log_configuration_modifications(const std::string& path, const config::Config& running,
                                     const config::Config& now) {
    QNL_LOG_INFO(kTarget, "Scanner configuration modified. Please restart scanner for changes to take effect",
                 {"path", path});
    if (running.ostra.url != now.ostra.url) {
        const std::string old_url = common::url::strip_userinfo_text(running.ostra.url);
        const std::string new_url = common::url::strip_userinfo_text(now.ostra.url);
        // Two equal texts would say nothing: what changed is hidden.
        if (old_url == new_url) {
            QNL_LOG_INFO(kTarget, "Ostra url credentials changed", {"url", new_url});
        } else {
            QNL_LOG_INFO(kTarget, "Ostra url changed", {"old_url", old_url}, {"new_url", new_url});
        }
    }
    std::unordered_set<common::text::Uuid> running_ids;
    running_ids.reserve(running.connections.size());
    for (const auto& c : running.connections) running_ids.insert(c.connection_id());
    // Values point into now.connections, which must stay unchanged while the map is used. With a
    // repeated id emplace keeps the first entry, unlike by_uri, which keeps the last.
    std::unordered_map<common::text::Uuid, const config::OstraConnectionConfig*> now_by_id;
    now_by_id.reserve(now.connections.size());
    for (const auto& c : now.connections) now_by_id.emplace(c.connection_id(), &c);

    // Connections are matched by id, not by position, so reordering them logs nothing. With A and
    // B running and B and C in the new file, this pass reports C as added, the next reports A as
    // deleted, and the last compares B with B.
    for (const auto& c : now.connections) {
        if (running_ids.contains(c.connection_id())) continue;
        const std::string connection = c.connection_id().to_string();
        QNL_LOG_INFO(kTarget, "New connection configuration has been added", {"connection", connection},
                     {"path", path});
    }
    for (const auto& c : running.connections) {
        if (now_by_id.contains(c.connection_id())) continue;
        const std::string connection = c.connection_id().to_string();
        QNL_LOG_INFO(kTarget, "Connection configuration has been deleted", {"connection", connection}, {"path", path});
    }
    for (const auto& c : running.connections) {
        const auto it = now_by_id.find(c.connection_id());
        // Ids without a partner were already reported as deleted, so they are passed over here.
        if (it != now_by_id.end()) log_connection_modifications(c, *it->second);
    }
}

}  // namespace qnlscnr::notify
