#include "tarvesta_models/scan_inventory/kvx/kvx_conversions.hpp"

#include <utility>

namespace tarvesta_models::scan_inventory::kvx {

namespace gen = korbo::api_model::generated;

KvxSobjectType to_kvx_sobject_type(gen::ObjectType type) {
    using O = gen::ObjectType;
    using K = KvxSobjectType;
    switch (type) {
        case O::Aes: return K::Aes;
        case O::Aria: return K::Aria;
        case O::Des: return K::Des;
        case O::Des3: return K::Des3;
        case O::Seed: return K::Seed;
        case O::Rsa: return K::Rsa;
        case O::Dsa: return K::Dsa;
        case O::Ec: return K::Ec;
        case O::Kcdsa: return K::Kcdsa;
        case O::EcKcdsa: return K::EcKcdsa;
        case O::Bip32: return K::Bip32;
        case O::Bls: return K::Bls;
        case O::Opaque: return K::Opaque;
        case O::Hmac: return K::Hmac;
        case O::LedaBeta: return K::LedaBeta;
        case O::Round5Beta: return K::Round5Beta;
        case O::Secret: return K::Secret;
        case O::Lms: return K::Lms;
        case O::MlDsaBeta: return K::MlDsaBeta;
        case O::MlKemBeta: return K::MlKemBeta;
        case O::Certificate: return K::Certificate;
        case O::Pbe: return K::Pbe;
        case O::Slip10:
        case O::Xmss:
        case O::MlDsa:
        case O::MlKem:
            return K::Other;
    }
    return K::Other;
}

KvxSobjectEllipticCurve to_kvx_elliptic_curve(gen::EllipticCurve curve) {
    using C = gen::EllipticCurve;
    using K = KvxSobjectEllipticCurve;
    switch (curve) {
        case C::X25519: return K::X25519;
        case C::Ed25519: return K::Ed25519;
        case C::Ed448: return K::Ed448;
        case C::X448: return K::X448;
        case C::SecP192K1: return K::SecP192K1;
        case C::SecP224K1: return K::SecP224K1;
        case C::SecP256K1: return K::SecP256K1;
        case C::NistP192: return K::NistP192;
        case C::NistP224: return K::NistP224;
        case C::NistP256: return K::NistP256;
        case C::NistP384: return K::NistP384;
        case C::NistP521: return K::NistP521;
        case C::Gost256A: return K::Gost256A;
    }
    return K::Other;
}

KvxZrbConfig to_kvx_zrb_config(const gen::ZrbConfig& config) {
    using Z = gen::ZrbKind;
    using K = KvxZrbConfigType;
    // The key store's address as the service gave it, less any user-info.
    std::optional<common::url::PublicUrl> url;
    if (const auto text = config.url()) url.emplace(*text);
    switch (config.kind()) {
        case Z::Ncipher: return {std::move(url), K::Ncipher};
        case Z::Safenet: return {std::move(url), K::Safenet};
        case Z::AwsCloudHsm: return {std::move(url), K::AwsCloudHsm};
        case Z::AwsKms: return {std::move(url), K::AwsKms};
        case Z::Quintrel: return {std::move(url), K::Quintrel};
        case Z::QuintrelFipsCluster: return {std::move(url), K::QuintrelFipsCluster};
        case Z::AzureKeyVault: return {std::move(url), K::AzureKeyVault};
        case Z::GcpKeyRing: return {std::nullopt, K::GcpKeyRing};
        case Z::OciVault: return {std::nullopt, K::Other};
    }
    return {std::nullopt, K::Other};
}

std::vector<KvxZrbConfig> zrb_configs_to_kvx_configs(const std::optional<std::map<common::text::Uuid, gen::ZrbConfig>>& zrb) {
    std::vector<KvxZrbConfig> out;
    if (!zrb) return out;
    out.reserve(zrb->size());
    for (const auto& [id, config] : *zrb) out.push_back(to_kvx_zrb_config(config));
    return out;
}

}  // namespace tarvesta_models::scan_inventory::kvx
