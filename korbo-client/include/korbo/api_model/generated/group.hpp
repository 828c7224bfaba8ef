/*
 * Defines the record of a group and the request that fetches it. OperationGetGroup turns a group
 * id into the path, sends neither query nor body, and names Group as its output. Group has no
 * json_meta here; its JSON goes through the Codec specialisation at the end.
 */
#pragma once
// A group of the key-management service as the get-group operation returns
// it, and that operation. Only read.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/generated/account.hpp"
#include "korbo/api_model/generated/client_config.hpp"
#include "korbo/api_model/generated/crypto_policy.hpp"
#include "korbo/api_model/generated/key_policies.hpp"
#include "korbo/api_model/generated/quorum.hpp"
#include "korbo/api_model/generated/principal.hpp"
#include "korbo/api_model/generated/sobject_policies.hpp"
#include "korbo/api_model/generated/zrb.hpp"
#include "korbo/operations/operation.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

// A plain value without checks. Optional members keep "not given" apart from an empty or default
// value, so an absent policy is not the same as a policy with nothing set.
struct Group {
    common::text::Uuid acct_id;
    std::optional<GroupApprovalPolicy> approval_policy;
    std::optional<AutoScanSettings> auto_scan;
    ClientConfigurations client_configurations;
    Time created_at;
    Principal creator;
    std::optional<CryptographicPolicy> cryptographic_policy;
    // A bare approval tree, whereas approval_policy wraps such a tree together with the operations
    // it protects.
    std::optional<QuorumPolicy> custodian_policy;
    std::optional<std::map<std::string, std::string>> custom_metadata;
    std::optional<std::string> description;
    std::optional<ExportPolicy> export_policy;
    std::optional<GoogleAccessReasonPolicy> google_access_reason_policy;
    common::text::Uuid group_id;
    std::optional<std::map<common::text::Uuid, ZrbConfig>> zrb;  // the external key stores
    std::optional<ZrbRedundancyScheme> zrb_redundancy;
    std::optional<bool> zrb_segregation;
    std::optional<bool> zrb_sync;
    std::optional<KeyHistoryPolicy> key_history_policy;
    std::optional<KeyMetadataPolicy> key_metadata_policy;
    std::string name;
    std::optional<WrappingKeyName> wrapping_key_name;
    friend bool operator==(const Group&, const Group&) = default;
};

}  // namespace korbo::api_model::generated

namespace korbo::operations {

// GET "/sys/v1/groups/" and the group id in lower-case hyphenated form.
struct OperationGetGroup {
    static constexpr std::string_view method = "GET";
    using PathParams = common::text::Uuid;
    using QueryParams = NoParams;
    using Body = NoBody;
    using Output = api_model::generated::Group;
    // The prefix already ends in a slash, so the id is appended directly. The second argument is
    // unnamed and ignored, as the operation takes no query.
    static std::string path(const PathParams& group_id, const std::optional<QueryParams>&) {
        std::string p = "/sys/v1/groups/";
        group_id.append_to(p);
        return p;
    }
    // Returns nullopt, meaning no body, which is distinct from an empty string.
    static std::optional<std::string> to_body(const Body&) { return std::nullopt; }
};

}  // namespace korbo::operations

// Read and written through group.cpp, which instantiates the reading routes once.
template <>
struct common::json::Codec<korbo::api_model::generated::Group> {
    // Only declared here, so a source type links only if group.cpp instantiates read for it. Using
    // a new kind of source means adding its instantiation there.
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::Group& out);
    static void write(std::string& out, const korbo::api_model::generated::Group& v);
};
