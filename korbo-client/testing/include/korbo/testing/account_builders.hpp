#pragma once
// JSON bodies of accounts, groups and multi-factor challenges as the
// key-management service sends them, for tests, fakes and benchmarks.
// Deterministic: the same arguments give the same text.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text/uuid.hpp"
#include "korbo/api_model/generated/zrb.hpp"

namespace korbo::testing::bodies {

inline std::string quoted(const common::text::Uuid& id) { return "\"" + id.to_string() + "\""; }

// TLS required with pinned certificates and a client identity.
inline std::string tls_required() {
    return R"({"mode":"required","validate_hostname":true,"ca":{"pinned":["MIIB","AAEC"]},)"
           R"("client_key":"c2VjcmV0LWtleQ==","client_cert":"Y2VydA=="})";
}

// A small but valid OpenAPI 3.0 document; `padding` more paths make it larger.
inline std::string openapi_document(std::size_t padding = 0) {
    std::string paths =
        R"("/payments":{"post":{"operationId":"pay","requestBody":{"content":{"application/json":{"schema":)"
        R"({"type":"object","properties":{"card":{"type":"string"},"amount":{"type":"integer"}}}}}},)"
        R"("responses":{"200":{"description":"paid","content":{"application/json":{"schema":)"
        R"({"type":"object","properties":{"token":{"type":"string"}}}}}}}}})";
    for (std::size_t i = 0; i < padding; ++i) {
        paths += R"(,"/items/)" + std::to_string(i) +
                 R"(":{"get":{"operationId":"item)" + std::to_string(i) +
                 R"(","responses":{"200":{"description":"an item","content":{"application/json":{"schema":)"
                 R"({"type":"object","properties":{"name":{"type":"string"},"size":{"type":"integer"}}}}}}}}})";
    }
    return R"({"openapi":"3.0.3","info":{"title":"Payments","version":"1.0.0"},"paths":{)" + paths + "}}";
}

// The Wvr schema object: the document's members beside the tag.
inline std::string wvr_schema(std::size_t padding = 0) {
    const std::string doc = openapi_document(padding);
    return R"({"$type":"OpenAPI",)" + doc.substr(1);
}

inline std::string client_configurations(std::size_t openapi_padding = 0) {
    return R"({"common":{"retry_timeout_millis":1000,"cache_ttl":60,"log":{"system":true,)"
           R"("file":{"mode":"enabled","path":"/var/log/client.log","file_size_kb":1024,"max_files":3},"level":"info"},)"
           R"("h2_num_connections":4,"quorum_approval":{"wait_for_quorum_approval":{"enabled":true,"poll_interval_secs":5,)"
           R"("max_wait_for_secs":300}}},)"
           R"("pkcs11":{"fake_rsa_x9_31_keygen_support":false,"signing_aes_key_as_hmac":true,"exact_key_ops":true,)"
           R"("prevent_duplicate_opaque_objects":false,"opaque_objects_are_not_certificates":true,)"
           R"("max_concurrent_requests_per_slot":8},)"
           R"("kmip":[true,null,null],)"
           R"("wvr":{"schema":)" +
           wvr_schema(openapi_padding) +
           R"(,"key_map":[{"path":{"api_path":"/payments","method":"POST","context":"request","key_path":"$.card"},)"
           R"("kid":"8c3e415d-2a07-4b19-9f61-00000000aaaa","mode":"FF1"},)"
           R"([["/payments","POST","response","$.token"],"8c3e415d-2a07-4b19-9f61-00000000aaab","CBC"]]}})";
}

// Every sign-in method.
inline std::string auth_config() {
    return R"({"password":{"require_2fa":true,"administrators_only":false},"saml":"<EntityDescriptor/>",)"
           R"("oauth":{"idp_name":"Idp","idp_icon_url":"https://idp/icon","idp_authorization_endpoint":"https://idp/auth",)"
           R"("idp_token_endpoint":"https://idp/token","idp_userinfo_endpoint":"https://idp/me","idp_requires_basic_auth":false,)"
           R"("tls":{"mode":"opportunistic"},"client_id":"client","client_secret":"oauth-secret",)"
           R"("auth_params":{"prompt":["login","consent"],"display":"popup","max_age":3600}},)"
           R"("ldap":{"8c3e415d-2a07-4b19-9f61-00000000bbbb":{"name":"Corp","icon_url":"https://corp/icon",)"
           R"("ldap_url":"ldaps://corp","dn_resolution":{"method":"construct","domain_format":{"corp":"CN={},DC=corp"}},)"
           R"("tls":)" +
           tls_required() +
           R"(,"base_dn":"DC=corp","user_object_class":"person","service_account":{"dn":"CN=svc","password":"ldap-pass"},)"
           R"("authorization":{"valid_for":3600,"require_role":{"ADMIN_USER":"CN=admins","8c3e415d-2a07-4b19-9f61-00000000cccc":"CN=ops"},)"
           R"("user_self_provisioning":{"role_assignment":{"$type":"Fixed","role":["STATEENABLED","ACCOUNTMEMBER",)"
           R"("8c3e415d-2a07-4b19-9f61-00000000cccc"]}},"role_conflict_resolution":"disregard_exclusive_roles"}}},)"
           R"("signed_jwt":{"valid_issuers":["https://issuer"],"signing_keys":{"kind":"stored","keys":{"k1":"AAEC"}}},)"
           R"("vcd":{"idp_name":"Vcd","idp_authorization_endpoint":"https://vcd/auth","org":"org","tls":{"mode":"disabled"}}})";
}

inline std::string logging_configs() {
    return R"({"8c3e415d-2a07-4b19-9f61-00000000d001":{"splunk":{"enabled":true,"host":"splunk","port":8088,"index":"main",)"
           R"("token":"splunk-token","tls":)" +
           tls_required() +
           R"(,"use_fqdn_hostname":true}},)"
           R"("8c3e415d-2a07-4b19-9f61-00000000d002":{"stackdriver":{"enabled":false,"log_id":"log",)"
           R"("service_account_key":{"type":"service_account","project_id":"p","private_key_id":"kid",)"
           R"("private_key":"-----BEGIN PRIVATE KEY-----","client_email":"svc@p"}}},)"
           R"("8c3e415d-2a07-4b19-9f61-00000000d003":{"syslog":{"enabled":true,"host":"syslog","port":514,)"
           R"("tls":{"mode":"disabled"},"facility":"Local7"}},)"
           R"("8c3e415d-2a07-4b19-9f61-00000000d004":{"azure_log_analytics":{"enabled":true,)"
           R"("workspace_id":"8c3e415d-2a07-4b19-9f61-00000000d005","shared_key":"c2hhcmVk"}}})";
}

struct AccountFields {
    common::text::Uuid acct_id;
    std::string name = "acme";
    // The account's cryptographic policy as JSON text; none leaves it out.
    std::optional<std::string> cryptographic_policy;
    std::size_t openapi_padding = 0;
};

// An account with every member and every kind of setting.
inline std::string full_account(const AccountFields& fields) {
    std::string out = "{\"acct_id\":" + quoted(fields.acct_id);
    out += R"(,"approval_policy":{"policy":{"quorum":{"n":1,"members":[{"user":"8c3e415d-2a07-4b19-9f61-00000000e001"}],)"
           R"("require_password":true}},"manage_groups":true,"protect_authentication_methods":false,)"
           R"("protect_cryptographic_policy":true,"protect_logging_config":null,"protect_custom_role_updates":false})";
    out += ",\"auth_config\":" + auth_config();
    out += ",\"client_configurations\":" + client_configurations(fields.openapi_padding);
    out += R"(,"country":"DE","created_at":"20240131T235959Z")";
    if (fields.cryptographic_policy) out += ",\"cryptographic_policy\":" + *fields.cryptographic_policy;
    out += R"(,"custom_logo":"iVBORw0KGgo=","custom_metadata":{"team":"crypto"})";
    out += R"(,"custom_metadata_attributes":{"team":{"suggest":true}})";
    out += R"(,"description":"the account","disabled_at":null,"enabled":true,"initial_purchase_at":"20230101T000000Z")";
    out += R"(,"key_expiry_alert_config":{"triggers":{"8c3e415d-2a07-4b19-9f61-00000000f001":{"$type":"DaysAhead","days":30}},)"
           R"("siem_tool_configs":{"8c3e415d-2a07-4b19-9f61-00000000f002":{"max_key_info_per_alert":50,)"
           R"("config":{"syslog":{"enabled":true,"host":"siem","port":6514,"tls":{"mode":"disabled"},"facility":"User"}}}}})";
    out += R"(,"key_history_policy":{"undo_time_window":3600})";
    out += R"(,"log_bad_requests":true,"log_retention_days":90,"logging_configs":)" + logging_configs();
    out += R"(,"mark_key_disable_when_deactivated":true,"max_app":10,"max_group":20,"max_operation":4294967296)";
    out += R"(,"max_plugin":3,"max_sobj":1000,"max_user":50,"name":")" + fields.name + R"(","notification_pref":"Email")";
    out += R"(,"organization":"Acme","original_purpose":{"$type":"Standard","parent_acct_id":null})";
    out += R"(,"pending_subscription_change_request":{"subscription":{"custom":{"features":["ZRB","OCIBYOK"]}},)"
           R"("contact":"ops@acme","comment":null})";
    out += R"(,"phone":"+49","plugin_code_signing_policy":{"signing_keys":{"kind":"fetched","url":"https://keys","cache_duration":60}})";
    out += R"(,"plugin_enabled":false)";
    out += R"(,"purpose":{"$type":"AccountReplication","connection_settings":{"url":"https://peer.example:8443/",)"
           R"("active_replication_credential":"cred-1"},"scan_settings":{"auto_scan":{"scan_interval_hours":12}}})";
    out += R"(,"subscription":{"memo":"m","experimental_features":{},"reseller":{"max_plugin":1,"max_operation":2,)"
           R"("max_tenant":3,"max_tenant_plugin":4,"max_tenant_operation":5,"package_name":"gold","features":["TOKENIZATION"],)"
           R"("add_ons":{"hsm":"yes"},"tenant_features":[]}})";
    out += R"(,"totals":{"groups":3,"apps":5,"users":7,"plugins":1,"sobjects":1200,"sobjects_accuracy":{"$type":"Approximate"},)"
           R"("child_accounts":2})";
    out += R"(,"trial_expires_at":null)";
    out += R"(,"workspace_cse_config":{"identity_providers":[{"name":"google","signing_keys":{"kind":"stored","keys":{}},)"
           R"("valid_issuers":["https://accounts.google.com"],"valid_audiences":["cse"]}],)"
           R"("authorization_providers":[["authz","https://authz/jwks",300,["i"],["a"]]],"auth_method":"User"})";
    out += R"(,"approval_request_expiry":86400,"retain_expired_requests":true,"log_expired_pending_requests":false)";
    out += R"(,"check_access_for_sensitive_operation_results":true,"unknown_member":{"kept":[1,2]}})";
    return out;
}

// An account of the required members only.
inline std::string minimal_account(const common::text::Uuid& acct_id, const std::string& name = "acme",
                                   const std::optional<std::string>& cryptographic_policy = std::nullopt) {
    std::string out = "{\"acct_id\":" + quoted(acct_id) + R"(,"enabled":true,"logging_configs":{},)";
    if (cryptographic_policy) out += "\"cryptographic_policy\":" + *cryptographic_policy + ",";
    return out + R"("mark_key_disable_when_deactivated":false,"name":")" + name +
           R"(","original_purpose":{"$type":"Standard"},"purpose":{"$type":"Standard"},"subscription":{"standard":{}}})";
}

// The account-list reply: a JSON array of account objects.
inline std::string account_list(const std::vector<std::string>& accounts) {
    std::string out = "[";
    for (std::size_t i = 0; i < accounts.size(); ++i) out += (i ? "," : "") + accounts[i];
    return out + "]";
}

// One external key-store connection of the given kind, in object or array form.
inline std::string zrb_connection(api_model::generated::ZrbKind kind, bool positional, const std::string& url) {
    using K = api_model::generated::ZrbKind;
    const std::string u = "\"" + url + "\"";
    const std::string tls = tls_required();
    const std::string id = R"("8c3e415d-2a07-4b19-9f61-00000000a0a0")";
    switch (kind) {
        case K::Ncipher:
        case K::Safenet:
        case K::AwsCloudHsm: {
            const std::string name = kind == K::Ncipher ? "Ncipher" : kind == K::Safenet ? "Safenet" : "AwsCloudHsm";
            return positional ? R"([")" + name + R"(",)" + u + "," + tls + R"(,3,"hsm-pin",1])"
                              : R"({"kind":")" + name + R"(","url":)" + u + R"(,"tls":)" + tls +
                                    R"(,"slot":3,"pin":"hsm-pin","hsm_order":1})";
        }
        case K::AwsKms:
            return positional ? R"(["AwsKms",)" + u + "," + tls + R"(,"AKIA","aws-secret","eu-west-1","kms-fips","1234"])"
                              : R"({"kind":"AwsKms","url":)" + u + R"(,"tls":)" + tls +
                                    R"(,"access_key":"AKIA","secret_key":"aws-secret","region":"eu-west-1","service":"kms",)"
                                    R"("account_id":"1234","key_material_mapping":"aws_key_material_maps_to_sobject"})";
        case K::Quintrel:
            return positional ? R"(["Quintrel",)" + u + R"(,["opportunistic"]])"
                              : R"({"kind":"Quintrel","url":)" + u + R"(,"tls":{"mode":"disabled"},"pin":"q-pin"})";
        case K::QuintrelFipsCluster:
            return positional ? R"(["QuintrelFipsCluster",)" + u + "," + tls + R"(,null,["cred-a","cred-b"],2])"
                              : R"({"kind":"QuintrelFipsCluster","url":)" + u + R"(,"tls":)" + tls +
                                    R"(,"pin":"f-pin","credentials":["cred-a"],"hsm_order":-1})";
        case K::AzureKeyVault:
            return positional
                       ? R"(["AzureKeyVault",)" + u + "," + tls + R"(,[1,"Y2VydA==","a2V5"],null,)" + id + "," + id + "," +
                             id + R"(,null,null])"
                       : R"({"kind":"AzureKeyVault","url":)" + u + R"(,"tls":)" + tls +
                             R"(,"auth_config":{"mode":"client_secret","client_secret":"azure-secret"},"secret_key":"sk",)"
                             R"("tenant_id":)" + id + R"(,"client_id":)" + id + R"(,"subscription_id":)" + id +
                             R"(,"key_vault_type":"PREMIUM","endpoints":{"management":"https://management.azure.com",)"
                             R"("key_vault":"vault.azure.net","key_vault_managed_hsm":"managedhsm.azure.net",)"
                             R"("iam":"https://login.microsoftonline.com"}})";
        case K::OciVault:
            return positional ? R"(["OciVault","eu-frankfurt-1","ocid1.compartment",)" + id + R"(,null])"
                              : R"({"kind":"OciVault","region":"eu-frankfurt-1","compartment_ocid":"ocid1.compartment",)"
                                R"("credential_id":)" + id + R"(,"vault_id":"ocid1.vault"})";
        case K::GcpKeyRing:
            return positional ? R"(["GcpKeyRing","svc@p.iam","p","global",null,null])"
                              : R"({"kind":"GcpKeyRing","service_account_email":"svc@p.iam","project_id":"p",)"
                                R"("location":"global","key_ring":"ring","private_key":"cHJpdmF0ZQ=="})";
    }
    return {};
}

inline constexpr api_model::generated::ZrbKind all_zrb_kinds[] = {
    api_model::generated::ZrbKind::Ncipher,         api_model::generated::ZrbKind::Safenet,
    api_model::generated::ZrbKind::AwsCloudHsm,     api_model::generated::ZrbKind::AwsKms,
    api_model::generated::ZrbKind::Quintrel,        api_model::generated::ZrbKind::QuintrelFipsCluster,
    api_model::generated::ZrbKind::AzureKeyVault,   api_model::generated::ZrbKind::OciVault,
    api_model::generated::ZrbKind::GcpKeyRing,
};

struct GroupFields {
    common::text::Uuid acct_id;
    common::text::Uuid group_id;
    std::string name = "keys";
    // Connections by their map key, as JSON text (zrb_connection); none leaves `zrb` out.
    std::optional<std::vector<std::pair<common::text::Uuid, std::string>>> zrb;
};

// A group with its required members, approval policies and the given connections.
inline std::string group(const GroupFields& fields) {
    std::string out = "{\"acct_id\":" + quoted(fields.acct_id);
    out += R"(,"approval_policy":{"quorum":{"n":1,"members":[{"app":"8c3e415d-2a07-4b19-9f61-00000000e002"}]},)"
           R"("protect_manage_operations":true,"protect_permissions":["GET_SOBJECTS","ROTATE_SOBJECTS"]})";
    out += R"(,"auto_scan":{"scan_interval_hours":24},"client_configurations":{"common":[1000]})";
    out += R"(,"created_at":"20240131T235959Z","creator":{"user":"8c3e415d-2a07-4b19-9f61-00000000e003"})";
    out += R"(,"custodian_policy":{"user":"8c3e415d-2a07-4b19-9f61-00000000e003"},"custom_metadata":{"env":"prod"})";
    out += R"(,"description":"group","group_id":)" + quoted(fields.group_id);
    if (fields.zrb) {
        out += R"(,"zrb":{)";
        for (std::size_t i = 0; i < fields.zrb->size(); ++i)
            out += (i ? "," : "") + quoted((*fields.zrb)[i].first) + ":" + (*fields.zrb)[i].second;
        out += "}";
    }
    out += R"(,"zrb_redundancy":"PriorityFailover","zrb_segregation":false,"zrb_sync":true)";
    out += R"(,"key_history_policy":{"undo_time_window":60},"name":")" + fields.name + R"(","wrapping_key_name":null})";
    return out;
}

// Each of the nine connections in object form, then each in array form.
inline std::vector<std::pair<common::text::Uuid, std::string>> every_zrb_connection() {
    std::vector<std::pair<common::text::Uuid, std::string>> out;
    std::uint8_t n = 1;
    for (bool positional : {false, true}) {
        for (auto kind : all_zrb_kinds) {
            std::array<std::uint8_t, 16> b{0x8c, 0x3e, 0x41, 0x5d, 0x2a, 0x07, 0x4b, 0x19, 0x9f, 0x61, 0, 0, 0, 0, 0xde, n++};
            out.emplace_back(common::text::Uuid(b),
                             zrb_connection(kind, positional, "https://zrb-" + std::to_string(n) + ".example"));
        }
    }
    return out;
}

// A quorum policy nested `levels` quorums deep: each level takes three of the
// reader's levels (the policy, its quorum and the member list).
inline std::string quorum_tree(int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += R"({"quorum":{"n":1,"members":[)";
        close += "]}}";
    }
    return open + close;
}

enum class ChallengeForm { U2f, U2fPositional, CreationOptions, RequestOptions };

// A multi-factor challenge of the given form.
inline std::string challenge(ChallengeForm form) {
    switch (form) {
        case ChallengeForm::U2f:
            return R"({"u2f_challenge":"c2lnbi1tZQ","u2f_keys":[{"keyHandle":"aGFuZGxl","version":"U2F_V2"}]})";
        case ChallengeForm::U2fPositional:
            return R"(["c2lnbi1tZQ",[["aGFuZGxl","U2F_V2"]]])";
        case ChallengeForm::CreationOptions:
            return R"({"rp":{"name":"KVX","id":"kvx.example"},"user":{"name":"u","id":"AAEC","displayName":"User"},)"
                   R"("challenge":"q83vEjRWeJA","pubKeyCredParams":[{"type":"public-key","alg":-7}],"timeout":60000,)"
                   R"("excludeCredentials":[{"type":"public-key","id":"AAEC","transports":["usb","hybrid"]}],)"
                   R"("authenticatorSelection":{"residentKey":"preferred","userVerification":"required"},)"
                   R"("attestation":"direct","extensions":{"appid":"https://kvx.example"}})";
        case ChallengeForm::RequestOptions:
            return R"({"challenge":"q83vEjRWeJA","timeout":60000,"rpId":"kvx.example",)"
                   R"("allowCredentials":[{"type":"public-key","id":"AAEC"}],"userVerification":"preferred"})";
    }
    return {};
}

}  // namespace korbo::testing::bodies
