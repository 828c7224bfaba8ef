#include <type_traits>
#include <variant>

#include "korbo/api_model/generated/sobject.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_conversions.hpp"

namespace tarvesta_models::scan_inventory::kvx {

namespace gen = korbo::api_model::generated;

namespace {

std::optional<Time> time_of(const std::optional<korbo::api_model::Time>& t) {
    if (!t) return std::nullopt;
    return Time(t->seconds());
}

KvxSobjectState to_kvx(gen::SobjectState state) {
    switch (state) {
        case gen::SobjectState::PreActive: return KvxSobjectState::PreActive;
        case gen::SobjectState::Active: return KvxSobjectState::Active;
        case gen::SobjectState::Deactivated: return KvxSobjectState::Deactivated;
        case gen::SobjectState::Compromised: return KvxSobjectState::Compromised;
        case gen::SobjectState::Destroyed: return KvxSobjectState::Destroyed;
        case gen::SobjectState::Deleted: return KvxSobjectState::Deleted;
    }
    return KvxSobjectState::Other;
}

KvxSobjectOrigin to_kvx(gen::ObjectOrigin origin) {
    switch (origin) {
        case gen::ObjectOrigin::QuintrelHsm: return KvxSobjectOrigin::QuintrelHsm;
        case gen::ObjectOrigin::Transient: return KvxSobjectOrigin::Transient;
        case gen::ObjectOrigin::External: return KvxSobjectOrigin::External;
    }
    return KvxSobjectOrigin::Other;
}

std::string lower_hex_without_hyphens(const Uuid& id) {
    std::string text = id.to_string();
    std::erase(text, '-');
    return text;
}

// The keys naming the external key behind the object, replacing its own.
void add_external_keys(const gen::ExternalSobjectInfo& external, std::map<std::string, std::string>& metadata) {
    std::visit(
        [&](const auto& id) {
            using T = std::remove_cvref_t<decltype(id)>;
            if constexpr (std::is_same_v<T, gen::ExternalKeyIdAwsKms>) {
                metadata["tq-aws-key-arn"] = id.key_arn;
                metadata["tq-aws-key-id"] = id.key_id;
            } else if constexpr (std::is_same_v<T, gen::ExternalKeyIdAzureKeyVault>) {
                metadata["tq-azure-key-name"] = id.label;
                metadata["tq-azure-key-version"] = lower_hex_without_hyphens(id.version);
            } else if constexpr (std::is_same_v<T, gen::ExternalKeyIdGcpKeyRing>) {
                metadata["tq-gcp-key-name"] = id.label;
                metadata["tq-gcp-key-version"] = id.label + "/cryptoKeyVersions/" + std::to_string(id.version);
            }
        },
        static_cast<const gen::ExternalKeyId::variant&>(external.id));
}

}  // namespace

KvxSobject to_kvx_sobject(gen::Sobject o) {
    KvxSobject r;
    // Drawn anew at every conversion: the object has no id of its own.
    r.sobject_id = o.kid ? *o.kid : Uuid::new_v4();
    if (o.name) r.name = std::move(*o.name);
    r.description = std::move(o.description);
    r.state = o.state ? to_kvx(*o.state) : KvxSobjectState::NotAvailable;
    r.activation_date = time_of(o.activation_date);
    r.creation_date = Time(o.created_at.seconds());
    r.deactivation_date = time_of(o.deactivation_date);
    r.deletion_date = time_of(o.deletion_date);
    r.destruction_date = time_of(o.destruction_date);
    r.compromise_date = time_of(o.compromise_date);
    if (o.custom_metadata) r.custom_metadata = std::move(o.custom_metadata->entries);
    r.object_type = to_kvx_sobject_type(o.obj_type);
    r.origin = to_kvx(o.origin);
    r.kcv = std::move(o.kcv);
    if (o.rotation_policy) {
        auto& p = *o.rotation_policy;
        KvxSobjectRotationPolicy policy;
        if (p.interval) {
            using gen::RotationInterval;
            if (p.interval->index() == RotationInterval::Days) {
                policy.interval.emplace(IntervalDays{std::get<RotationInterval::Days>(*p.interval)});
            } else {
                policy.interval.emplace(IntervalMonths{std::get<RotationInterval::Months>(*p.interval)});
            }
        }
        policy.effective_at = time_of(p.effective_at);
        policy.deactivate_rotated_key = p.deactivate_rotated_key.value_or(false);
        if (p.rotate_copied_keys) {
            if (auto* select = std::get_if<std::vector<Uuid>>(&*p.rotate_copied_keys)) {
                policy.rotate_copied_keys = KvxSobjectRotateCopiedKeys::select(std::move(*select));
            } else {
                policy.rotate_copied_keys = KvxSobjectRotateCopiedKeys::all_external();
            }
        }
        r.rotation_policy = std::move(policy);
    }
    r.is_enabled = o.enabled;
    if (o.elliptic_curve) r.elliptic_curve = to_kvx_elliptic_curve(*o.elliptic_curve);
    r.key_size = o.key_size;
    if (o.links) {
        auto& l = *o.links;
        r.key_links = KvxSobjectKeyLinks{l.replacement, l.replaced, l.copied_from, std::move(l.copied_to),
                                         std::move(l.subkeys), l.parent, l.wrapping_key};
    }
    // Flag order; the two enumerations name the operations in the same order.
    for (std::size_t bit = 0; bit < detail::key_operation_count - 1; ++bit)
        if (o.key_ops.bits & (std::uint64_t{1} << bit))
            r.key_operations.push_back(static_cast<KvxSobjectKeyOperations>(bit));
    if (o.external) {
        // An external reference always gives a map, {} at least.
        if (!r.custom_metadata) r.custom_metadata.emplace();
        add_external_keys(*o.external, *r.custom_metadata);
    }
    if (auto id = extract_oracle_tde_mk_id(r.name)) {
        if (!r.custom_metadata) r.custom_metadata.emplace();
        (*r.custom_metadata)["tq-orcl-tde-mk-id"] = std::move(*id);
    }
    r.kvx_group_id = o.group_id.value_or(Uuid{});
    return r;
}

}  // namespace tarvesta_models::scan_inventory::kvx
