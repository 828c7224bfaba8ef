// What a connection will do, logged once when its scan loop starts.

#include "common/logging/log.hpp"
#include "common/text/utf8.hpp"
#include "white_space.hpp"
#include "qnlscnr/config/clm.hpp"
#include "qnlscnr/config/onprem.hpp"

namespace qnlscnr::config {

namespace {

// Passed with each log call in this file, so the checks of both connection kinds log under one
// target.
constexpr std::string_view kTarget = "qnlscnr::config";

using detail::is_blank;

// `configured` picks both the text and the level: a kind with nothing to scan is logged as a
// warning and is not treated as a failure, so the caller goes on to the next kind.
void report(bool configured, const std::string& connection, std::string_view started, std::string_view missing) {
    if (configured)
        QNL_LOG_INFO(kTarget, started, {"connection", connection});
    else
        QNL_LOG_WARN(kTarget, missing, {"connection", connection});
}

bool unspecified(const ConfigValue& v) { return v.kind() == ConfigValue::Kind::unspecified; }

}  // namespace

void OstraOnPremConnectionConfig::validate_config() const {
    const std::string connection = connection_id.to_string();
    report(!databases.empty(), connection, "Starting database scanner", "No databases configured for scanning");
    report(!code_repos.empty(), connection, "Starting Code Repos Scanner", "No Code Repos configured for scanning");
    // Registry logins and daemons alone scan nothing.
    report(!container_images.artifacts.empty(), connection, "Starting Container Images Scanner",
           "No Container Images configured for scanning");
    // The accumulator is optional, so its presence is tested before `enabled` is read. An absent
    // section and one with `enabled` off give the same warning.
    report(fs_accumulator && fs_accumulator->enabled, connection, "Starting Filesystem Scanner Accumulator",
           "No Filesystem Accumulator configured for scanning");
}

// Findings are only logged, since nothing is returned. An empty URL does not end the check, so one
// pass can report both the URL and the credential fields.
void OstraClmConnectionConfig::validate_config() const {
    const std::string connection = connection_id.to_string();
    if (is_blank(clm.url)) QNL_LOG_ERROR(kTarget, "CLM URL is empty", {"connection", connection});

    // Only the source kinds count: nothing is resolved here.
    const auto& secret = clm.credential.secret();
    std::string missing;
    // Builds one comma-separated list, so a single log line names every gap: with username and
    // client_id unset it reads "username, client_id".
    auto add = [&](std::string_view name) {
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    if (unspecified(secret.username)) add("username");
    if (unspecified(secret.password)) add("password");
    // client_id is optional in the record, so a missing key and an explicit unspecified value both
    // count as missing.
    if (!secret.client_id || unspecified(*secret.client_id)) add("client_id");
    if (missing.empty()) return;
    const std::string provider = common::json::to_json(clm.provider);
    QNL_LOG_ERROR(kTarget, "CLM credential fields missing", {"connection", connection},
                  {"provider", common::logging::RawJson{provider}}, {"missing", missing});
}

}  // namespace qnlscnr::config
