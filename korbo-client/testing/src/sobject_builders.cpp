#include "korbo/testing/builders.hpp"

#include "common/json/json.hpp"

namespace korbo::testing {

namespace gen = api_model::generated;
using common::text::Uuid;
namespace ko = gen::key_operations;
namespace eko = gen::effective_key_operations;

gen::ObjectCounts object_counts() {
    gen::ObjectCounts c;
    c.groups = 3;
    c.apps = 5;
    c.users = 7;
    c.plugins = 1;
    c.sobjects = 1200;
    c.sobjects_accuracy = gen::CountApproximate{};
    c.child_accounts = 2;
    return c;
}

Uuid account_id() { return uuid_of(0xacc00001u); }

std::string sobject_name(std::uint32_t n) {
    std::string digits = std::to_string(n);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return "key-" + digits;
}

namespace {

// 2024-01-01T00:00:00Z plus n hours.
api_model::Time time_of(std::uint32_t n) { return api_model::Time(1704067200u + std::uint64_t{n} * 3600u); }

api_model::Blob bytes_of(std::uint32_t n, std::size_t size) {
    api_model::Blob b;
    for (std::size_t i = 0; i < size; ++i) b.bytes.push_back(static_cast<std::uint8_t>((n * 31u + i * 7u) & 0xff));
    return b;
}

gen::Principal principal_of(std::uint32_t n) {
    switch (n % 6) {
        case 0: return gen::Principal::app(uuid_of(0xa0000000u + n));
        case 1: return gen::Principal::user(uuid_of(0xb0000000u + n));
        case 2: return gen::Principal::plugin(uuid_of(0xc0000000u + n));
        case 3: return gen::UserViaApp{uuid_of(0xd0000000u + n), {gen::OauthScope::App, gen::OauthScope::Email}};
        case 4: return gen::PrincipalSystem{};
        default: return gen::PrincipalUnregisteredUser{};
    }
}

gen::WrappingKeys wrapping_of(std::uint32_t n) {
    if (n % 2) return gen::WrappingKeysAny{};
    gen::WrappingKeysOnly only;
    only.keys.insert(gen::SobjectDescriptorPersisted(uuid_of(0xe0000000u + n)));
    only.keys.insert(gen::SobjectDescriptorPersisted(std::string("wrap-") + std::to_string(n)));
    return only;
}

gen::ExportPolicy export_of(std::uint32_t n) {
    if (n % 2) return gen::ExportPolicyUnrestricted{};
    return gen::ExportPolicyWrapped{wrapping_of(n / 2)};
}

gen::FpeOptions fpe_of(std::uint32_t n) {
    gen::FpeOptionsBasic basic;
    basic.radix = 10;
    basic.min_length = 4;
    basic.max_length = 19 + n % 3;
    basic.preserve = {-4, -3, -2, -1};
    basic.mask = std::vector<std::int64_t>{0, 1};
    basic.luhn_check = n % 2 == 0;
    basic.name = "card";
    return basic;
}

gen::ExternalKeyId external_id_of(std::uint32_t n) {
    switch (n % 7) {
        case 0: return gen::ExternalKeyIdPkcs11{bytes_of(n, 3), bytes_of(n + 1, 5)};
        case 1: return gen::ExternalKeyIdQuintrel{uuid_of(0xf0000000u + n)};
        case 2: {
            gen::ExternalKeyIdAwsKms aws{"arn:aws:kms:eu-west-1:111122223333:key/k" + std::to_string(n),
                                         "k" + std::to_string(n), std::nullopt};
            if (n % 2) aws.key_material = gen::AwsKeyMaterialId{"material-" + std::to_string(n), n};
            return aws;
        }
        case 3: return gen::ExternalKeyIdAzureKeyVault{uuid_of(0xf1000000u + n), "azure-" + std::to_string(n)};
        case 4: return gen::ExternalKeyIdGcpKeyRing{n, "gcp-" + std::to_string(n)};
        case 5: return gen::ExternalKeyIdOciVault{"ocid1.key." + std::to_string(n), "v" + std::to_string(n)};
        default: return gen::ExternalKeyIdWrapped{};
    }
}

gen::ExternalSobjectInfo external_of(std::uint32_t n) {
    gen::ExternalSobjectInfo e;
    e.id = external_id_of(n);
    e.hsm_group_id = uuid_of(0x90000000u + n);
    if (n % 2) {
        gen::OciVaultInfo oci{"HSM", time_of(n + 100), "oci-" + std::to_string(n)};
        e.external_kms_info = oci;
    } else {
        gen::AwsKmsInfo aws;
        aws.multi_region = gen::AwsMultiRegionInfo{
            n % 4 ? gen::AwsMultiRegionKeyType::Replica : gen::AwsMultiRegionKeyType::Primary,
            "arn:aws:kms:us-east-1:111122223333:key/p" + std::to_string(n),
            std::vector<std::string>{"arn:aws:kms:eu-west-1:111122223333:key/r" + std::to_string(n)}};
        if (n % 4) {
            aws.aws_key_rotation_status = gen::KeyRotationEnabled{static_cast<std::uint16_t>(90 + n % 5)};
        } else {
            aws.aws_key_rotation_status = gen::KeyRotationDisabled{};
        }
        aws.origin = static_cast<gen::AwsKeyOrigin>(n % 4);
        e.external_kms_info = aws;
    }
    return e;
}

gen::RotationPolicy rotation_of(std::uint32_t n) {
    gen::RotationPolicy r;
    r.effective_at = time_of(n + 200);
    r.deactivate_rotated_key = n % 2 == 1;
    if (n % 2) {
        r.rotate_copied_keys = gen::RotateCopiedKeysAllExternal{};
    } else {
        r.rotate_copied_keys = std::vector<Uuid>{uuid_of(0x91000000u + n)};
    }
    r.interval = gen::RotationInterval::of(n % 2 ? gen::RotationInterval::Months : gen::RotationInterval::Days,
                                           30 + n % 7);
    return r;
}

gen::HistoryItem history_of(std::uint32_t n) {
    gen::HistoryItemState s;
    s.activation_date = time_of(n);
    s.activation_undo_window = 3600;
    s.revocation_reason = gen::RevocationReason{gen::RevocationReasonCode::Superseded, "rotated", time_of(n + 2)};
    s.compromise_date = time_of(n + 3);
    s.deactivation_date = time_of(n + 4);
    s.deactivation_undo_window = 7200;
    s.destruction_date = time_of(n + 5);
    s.deletion_date = time_of(n + 6);
    s.state = static_cast<gen::SobjectState>(n % 6);
    s.key_ops = ko::KeyOperations::of(ko::Operation::Encrypt) | ko::KeyOperations::of(ko::Operation::Decrypt);
    s.public_only = false;
    s.has_key = true;
    s.rotation_policy = rotation_of(n + 1);
    s.group_id = uuid_of(0x92000000u + n);
    return gen::HistoryItem{uuid_of(0x93000000u + n), s, time_of(n), time_of(n + 8760)};
}

}  // namespace

gen::Sobject minimal_sobject(std::uint32_t n) {
    gen::Sobject s;
    s.acct_id = account_id();
    s.created_at = time_of(n);
    s.creator = gen::Principal::user(uuid_of(0xb0000000u));
    s.enabled = true;
    s.key_ops = ko::KeyOperations::of(ko::Operation::Encrypt) | ko::KeyOperations::of(ko::Operation::Decrypt) |
                ko::KeyOperations::of(ko::Operation::AppManageable);
    s.obj_type = gen::ObjectType::Aes;
    s.origin = gen::ObjectOrigin::QuintrelHsm;
    s.public_only = false;
    s.kid = uuid_of(n);
    s.name = sobject_name(n);
    return s;
}

gen::Sobject full_sobject(std::uint32_t n) {
    gen::Sobject s = minimal_sobject(n);
    s.activation_date = time_of(n + 1);
    s.aes = gen::AesOptions{std::vector<std::uint32_t>{128, 256}, fpe_of(n), 16, gen::CipherMode::Gcm, true, 12};
    s.allow_credential_use = n % 2 == 0;
    s.allow_sign_hash = n % 2 == 1;
    s.aria = gen::AriaOptions{std::vector<std::uint32_t>{128}, std::uint8_t{16}, gen::CipherMode::Cbc, false,
                              std::uint8_t{16}};
    s.bip32 = gen::Bip32Options{std::vector<std::uint32_t>{44, 0, n}, gen::Bip32Network::Testnet};
    s.bls = gen::BlsOptions{n % 2 ? gen::BlsVariant::SmallPublicKeys : gen::BlsVariant::SmallSignatures};
    s.compliant_with_policies = true;
    s.compromise_date = time_of(n + 2);
    s.creator = principal_of(n);
    s.custom_metadata = api_model::CustomMetadata{{{"owner", "team-" + std::to_string(n % 4)}, {"env", "prod"}}};
    s.deactivation_date = time_of(n + 3);
    s.deletion_date = time_of(n + 4);
    s.des = gen::DesOptions{gen::CipherMode::Ecb, false};
    s.des3 = gen::Des3Options{std::vector<std::uint32_t>{112, 168}, gen::CipherMode::Cbc, true, 8};
    s.description = "Fully populated object " + std::to_string(n) + " with \"quotes\" and \\ and \xc3\xa9";
    s.destruction_date = time_of(n + 5);
    s.deterministic_signatures = n % 3 == 0;
    s.dsa = gen::DsaOptions{224};
    s.eckcdsa = gen::EcKcdsaOptions{gen::DigestAlgorithm::Sha256};
    s.effective_key_policy = gen::EffectiveKeyPolicy{
        eko::EffectiveKeyOperations::of(eko::Operation::Encrypt) |
            eko::EffectiveKeyOperations::of(eko::Operation::MaskDecrypt),
        n % 3 == 2 ? std::nullopt : std::optional<gen::ExportPolicy>(export_of(n))};
    s.elliptic_curve = static_cast<gen::EllipticCurve>(n % 13);
    s.export_policy = gen::SobjectExportPolicy{n % 2 == 0, export_of(n + 1)};
    s.external = external_of(n);
    s.fpe = fpe_of(n + 1);
    s.google_access_reason_policy = gen::GoogleAccessReasonPolicy{
        {gen::GoogleAccessReason::CustomerInitiatedSupport, gen::GoogleAccessReason::ThirdPartyDataRequest}, true};
    s.history = std::vector<gen::HistoryItem>{history_of(n), history_of(n + 1)};
    s.kcdsa = gen::KcdsaOptions{256, gen::DigestAlgorithm::Sha3_256};
    s.kcv = "a1b2c3";
    s.kcv_cmac = "d4e5f6";
    s.key_creation_method = gen::KeyCreationMethod(static_cast<gen::CreationMethod>(n % 8));
    s.key_size = 256;
    s.links = gen::KeyLinks{uuid_of(0x94000000u + n), uuid_of(0x95000000u + n), uuid_of(0x96000000u + n),
                            std::vector<Uuid>{uuid_of(0x97000000u + n)},
                            std::vector<Uuid>{uuid_of(0x98000000u + n), uuid_of(0x99000000u + n)},
                            uuid_of(0x9a000000u + n), uuid_of(0x9b000000u + n)};
    s.lms = gen::LmsOptions{5, 10, gen::DigestAlgorithm::Sha256,
                            std::vector<common::json::Usize>{5, 10}, common::json::Usize{32},
                            common::json::Usize{8}};
    s.mldsa = gen::MlDsaOptions{static_cast<gen::MlDsaParamSet>(n % 3)};
    s.mlkem = gen::MlKemOptions{static_cast<gen::MlKemParamSet>(n % 3)};
    s.never_exportable = n % 2 == 1;
    s.obj_type = static_cast<gen::ObjectType>(n % 26);
    s.origin = static_cast<gen::ObjectOrigin>(n % 3);
    s.original_key_ops = ko::KeyOperations::of(ko::Operation::Sign) | ko::KeyOperations::of(ko::Operation::Verify);
    s.pub_key = bytes_of(n, 32);
    s.publish_public_key = n % 2 ? gen::PublishPublicKeyConfig(gen::PublishPublicKeyDisabled{})
                                 : gen::PublishPublicKeyConfig(gen::PublishPublicKeyEnabled{n % 4 == 0});
    s.revocation_reason = gen::RevocationReason{static_cast<gen::RevocationReasonCode>(n % 7),
                                                "reason " + std::to_string(n), time_of(n + 6)};
    s.rotation_policy = rotation_of(n);
    gen::RsaEncryptionPolicy oaep{gen::RsaEncryptionPaddingPolicy(gen::Oaep{gen::MgfPolicy(gen::Mgf1{gen::DigestAlgorithm::Sha256})})};
    gen::RsaSignaturePolicy pss{gen::RsaSignaturePaddingPolicy(gen::Pss{std::nullopt})};
    s.rsa = gen::RsaOptions{2048, 65537, std::vector<gen::RsaEncryptionPolicy>{oaep},
                            std::vector<gen::RsaSignaturePolicy>{pss}, 2048};
    s.scheduled_rotation = time_of(n + 7);
    s.seed = gen::SeedOptions{gen::CipherMode::Cfb, true};
    s.slip10 = gen::Slip10Options{{44, 501, n}};
    s.state = static_cast<gen::SobjectState>(n % 6);
    s.transient_key = bytes_of(n + 2, 48);
    s.value = bytes_of(n + 3, 32);
    s.virtual_key_info = gen::VirtualSobjectInfo{n % 2 == 0};
    s.wrapping_key_group_ids = std::set<Uuid>{uuid_of(0x9c000000u + n), uuid_of(0x9d000000u + n)};
    s.xmss = gen::XmssOptions{common::json::Usize{10}, gen::DigestAlgorithm::Sha512, common::json::Usize{32}};
    s.group_id = uuid_of(0x9e000000u + n % 4);
    return s;
}

std::vector<gen::Sobject> sobject_page(std::size_t count, bool full, std::uint32_t first) {
    std::vector<gen::Sobject> page;
    page.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = first + static_cast<std::uint32_t>(i);
        page.push_back(full ? full_sobject(n) : minimal_sobject(n));
    }
    return page;
}

std::string page_json(const std::vector<gen::Sobject>& page) {
    return common::json::to_json(gen::ListSobjectsResponse{page});
}

}  // namespace korbo::testing
