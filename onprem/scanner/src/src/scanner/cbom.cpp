/*
 * Turns the text of a CBOM, read as JSON, into the scan results that describe one container image
 * or one source repository. The text is checked as UTF-8, then a streaming codec reduces each
 * component to a small details map while the metadata is kept whole for its properties. Faults in
 * the JSON come out first, a bad repository URL next, then wrong metadata, then the first
 * component of the wrong shape. Any of these fails the whole call, so no partial results are
 * returned. The form passed in decides between the container and the repository layout. The file
 * variant reads the file and hands its text on, and the coroutine runs that as blocking work.
 */
#include "qnlscnr/scanner/cbom.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json/json.hpp"
#include "common/runtime/blocking.hpp"
#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"
#include "common/text/uuid.hpp"
#include "common/url/url.hpp"
#include "common/utils/read_file.hpp"

namespace qnlscnr::scanner {

namespace {

namespace json = common::json;
namespace scans = tarvesta_api_model::scans;
using json::Value;

// A CBOM whose members are missing or of the wrong kind.
struct ShapeError {
    // Where in the document the fault lies, built by hand as the checks descend: component 3
    // without occurrences gives "components[3].evidence", the object that lacks the member and not
    // the member itself.
    std::string path;
    std::string message;
};

// Names the kind found, with the value for scalars, in the JSON layer's own wording, so errors
// raised here read like those of the reader.
std::string describe(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null: return json::found::null();
        case Value::Kind::boolean: return json::found::boolean(v.as_bool());
        case Value::Kind::u64: return json::found::integer(v.as_u64());
        case Value::Kind::i64: return json::found::integer(v.as_i64());
        case Value::Kind::f64: return json::found::floating(v.as_f64(), json::FloatStyle::plain);
        case Value::Kind::string: return json::found::string(v.as_string());
        case Value::Kind::array: return json::found::sequence();
        case Value::Kind::object: return json::found::map();
    }
    // Reached only if kind() gives none of the cases above.
    return {};
}

ShapeError wrong_type(std::string path, const Value& v, std::string_view expected) {
    return {std::move(path), json::msg::invalid_type(describe(v), expected)};
}

// Of a member given twice the last counts.
Value* member(Value& object, std::string_view key) {
    // The caller must have checked that the value is an object. A null return means the member is
    // absent; a member that is present as JSON null still comes back as a Value of kind null, so
    // callers test its kind separately. Walking from the back makes {"a":1,"a":2} yield 2.
    auto& members = object.members();
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// What the metadata says about the scanned thing. The image fields are filled for containers only,
// revision and branch for repositories only; the other group keeps its defaults.
struct Attributes {
    std::string image_id;
    std::string image_repo;
    // Stays "latest" when there is no imageTag property. A property with an empty value does
    // replace it.
    std::string image_tag = "latest";
    std::string revision;
    std::string branch;
};

// Picks the known names out of metadata.properties and writes their values to attrs. Missing
// metadata, metadata that is not an object and missing properties all count as nothing to read and
// return true. False means that error has been set.
bool read_properties(Value* metadata, bool container, Attributes& attrs, ShapeError& error) {
    if (!metadata || metadata->kind() != Value::Kind::object) return true;
    Value* properties = member(*metadata, "properties");
    if (!properties) return true;
    // Unlike a missing member, one that is present but no list is an error, and that includes
    // null.
    if (properties->kind() != Value::Kind::array) {
        error = wrong_type("metadata.properties", *properties, json::msg::a_sequence);
        return false;
    }
    auto& items = properties->items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        Value& p = items[i];
        // Entries that are no objects or have no string name are passed over without an error, so
        // foreign properties cannot fail the scan.
        if (p.kind() != Value::Kind::object) continue;
        const Value* name = member(p, "name");
        if (!name || name->kind() != Value::Kind::string) continue;
        const std::string& n = name->as_string();
        std::string* target = nullptr;
        // Set for branch only. For the other names each later property overwrites the earlier one,
        // so the last counts.
        bool first_only = false;
        if (container) {
            if (n == "imageID") target = &attrs.image_id;
            else if (n == "imageRepo") target = &attrs.image_repo;
            else if (n == "imageTag") target = &attrs.image_tag;
        } else {
            if (n == "revision") {
                target = &attrs.revision;
            } else if (n == "branch") {
                target = &attrs.branch;
                first_only = true;
            }
        }
        if (!target) continue;
        Value* value = member(p, "value");
        if (!value) continue;
        // Checked only for names that are wanted here, but before the branch rule below: a branch
        // value of the wrong kind is an error even when the branch is already configured.
        if (value->kind() != Value::Kind::string) {
            error = wrong_type(fmt::format("metadata.properties[{}].value", i), *value, json::msg::a_string);
            return false;
        }
        // The configured branch always wins; without one the first non-empty property.
        if (first_only && !target->empty()) continue;
        *target = value->as_string();
    }
    return true;
}

// Reduces assetType to the text put in the results. Three types pass through as they are;
// "related-crypto-material" is replaced by its own nested type, so one whose type is "private-key"
// gives "private-key". Everything else gives "unknown" and is no error, including an assetType
// that is not a string.
std::string asset_type_of(Value& crypto, const Value& asset_type) {
    if (asset_type.kind() != Value::Kind::string) return "unknown";
    const std::string& t = asset_type.as_string();
    if (t == "algorithm" || t == "certificate" || t == "protocol") return t;
    if (t == "related-crypto-material") {
        Value* related = member(crypto, "relatedCryptoMaterialProperties");
        if (related && related->kind() == Value::Kind::object) {
            const Value* type = member(*related, "type");
            if (type && type->kind() == Value::Kind::string) return type->as_string();
        }
    }
    return "unknown";
}

// A value copied into the results as its compact text, with each object's
// repeated members written once: the last one, as JSON readers keep it (the
// platform's among them).
void write_once(std::string& out, const Value& v) {
    // Arrays and objects are walked here and not handed to the JSON writer, because repeated
    // members may sit at any depth below them. Scalars have nothing to drop and go to the writer
    // directly.
    if (v.kind() == Value::Kind::array) {
        out.push_back('[');
        bool first = true;
        for (const Value& item : v.items()) {
            if (!first) out.push_back(',');
            first = false;
            write_once(out, item);
        }
        out.push_back(']');
        return;
    }
    if (v.kind() != Value::Kind::object) {
        json::write_buffered(out, v);
        return;
    }
    const auto& members = v.members();
    // Which members a later one of the same name replaces.
    std::vector<bool> replaced(members.size(), false);
    // Comparing every pair needs no allocation and is cheap for few members: at 16 that is at most
    // 120 comparisons. Larger objects use a set, as the pairs grow with the square of the count.
    if (members.size() <= 16) {
        for (std::size_t i = 0; i < members.size(); ++i)
            for (std::size_t j = i + 1; j < members.size() && !replaced[i]; ++j)
                replaced[i] = members[i].key == members[j].key;
    } else {
        // The views point at the keys inside v, which stays unchanged while the set lives.
        std::unordered_set<std::string_view> later;
        // Runs from the last member to the first, so a key already in the set has a later member.
        // Keys a, b, a give replaced = true, false, false, and the output holds b and then the
        // second a.
        for (std::size_t i = members.size(); i-- > 0;)
            replaced[i] = !later.insert(members[i].key).second;
    }
    out.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (replaced[i]) continue;
        if (!first) out.push_back(',');
        first = false;
        json::write_string(out, members[i].key);
        out.push_back(':');
        write_once(out, members[i].value);
    }
    out.push_back('}');
}

// The text is written into `scratch` first and copied at its size: results
// are held until they are sent, and a text grown by doubling keeps up to
// twice its length.
json::RawJson copied(const Value& v, std::string& scratch) {
    // Clearing keeps the capacity in practice, so the buffer grows to the largest value seen and
    // then serves the rest without new allocations.
    scratch.clear();
    write_once(scratch, v);
    json::RawJson raw;
    raw.text().assign(scratch);
    return raw;
}

// One component's details map, its values copied out of the component.
bool read_component(Value& c, std::size_t index, scans::CbomV16& out, ShapeError& error, std::string& scratch) {
    // Checks the members in a fixed order: evidence, occurrences, name, cryptoProperties,
    // assetType. The first that fails is the one reported, and out.properties is filled only once
    // all have passed.
    const std::string at = fmt::format("components[{}]", index);
    if (c.kind() != Value::Kind::object) {
        error = wrong_type(at, c, json::msg::a_map);
        return false;
    }
    Value* evidence = member(c, "evidence");
    if (!evidence) {
        error = {at, json::msg::missing_field("evidence")};
        return false;
    }
    if (evidence->kind() != Value::Kind::object) {
        error = wrong_type(at + ".evidence", *evidence, json::msg::a_map);
        return false;
    }
    Value* occurrences = member(*evidence, "occurrences");
    if (!occurrences) {
        error = {at + ".evidence", json::msg::missing_field("occurrences")};
        return false;
    }
    if (occurrences->kind() != Value::Kind::array) {
        error = wrong_type(at + ".evidence.occurrences", *occurrences, json::msg::a_sequence);
        return false;
    }
    Value* name = member(c, "name");
    if (!name) {
        error = {at, json::msg::missing_field("name")};
        return false;
    }
    if (name->kind() != Value::Kind::string) {
        error = wrong_type(at + ".name", *name, json::msg::a_string);
        return false;
    }
    Value* crypto = member(c, "cryptoProperties");
    if (!crypto) {
        error = {at, json::msg::missing_field("cryptoProperties")};
        return false;
    }
    if (crypto->kind() != Value::Kind::object) {
        error = wrong_type(at + ".cryptoProperties", *crypto, json::msg::a_map);
        return false;
    }
    // Only presence is demanded here. An assetType of a wrong kind is accepted and becomes
    // "unknown" in asset_type_of.
    const Value* asset_type = member(*crypto, "assetType");
    if (!asset_type) {
        error = {at + ".cryptoProperties", json::msg::missing_field("assetType")};
        return false;
    }
    std::string kind = asset_type_of(*crypto, *asset_type);

    Value* bom_ref = member(c, "bom-ref");
    auto& p = out.properties;
    // bom-ref is optional and may be of any kind. Without one a random UUID stands in, so the same
    // file read twice gives different references for such components.
    p.emplace("bom_ref", bom_ref ? copied(*bom_ref, scratch) : json::RawJson(Value::make_string(common::text::Uuid::new_v4().to_string())));
    p.emplace("occurrences", copied(*occurrences, scratch));
    p.emplace("name", copied(*name, scratch));
    p.emplace("key_spec", json::RawJson(Value::make_string("Unknown")));
    p.emplace("asset_type", json::RawJson(Value::make_string(std::move(kind))));
    return true;
}

// The components of one "components" list, each taken apart as soon as it is read.
struct ComponentList {
    // One entry per component up to the first error, the failing one included, whose map is then
    // empty. Use it only when error is unset.
    std::vector<scans::CbomV16> details;
    std::optional<ShapeError> error;  // the first component that does not fit
};

// The top object read member by member, so that only one component is held
// whole at a time: "metadata" and "components" as the last of each name has
// them, every other member checked as JSON and dropped. Failures of the text
// are the JSON reader's own, as for the document read whole.
struct CbomDocument {
    // Unset when the document has no such member. It may hold any kind of value; read_properties
    // sorts that out.
    std::optional<Value> metadata;
    std::optional<ComponentList> components;  // the last "components", when a list
};

// A host name that is not valid UTF-8 is sent as empty, since the results go out as JSON text,
// which must be UTF-8.
tarvesta_models::scan_inventory::onprem::OnPremResourceHostDetails host_details(const common::utils::HostName& host) {
    std::string name = host.host_name();
    if (!common::text::is_valid_utf8(name)) name.clear();
    return {std::move(name)};
}

// Where the top-level value starts, for an error about its kind.
std::string top_level_position(std::string_view text) {
    std::size_t line = 1, column = 1;
    for (const char ch : text) {
        if (ch == '\n') {
            ++line;
            column = 1;
        } else if (ch == ' ' || ch == '\t' || ch == '\r') {
            ++column;
        } else {
            break;
        }
    }
    return fmt::format(" at line {} column {}", line, column);
}

}  // namespace

}  // namespace qnlscnr::scanner

template <>
struct common::json::Codec<qnlscnr::scanner::CbomDocument> {
    template <class Src>
    static bool read(Src& src, qnlscnr::scanner::CbomDocument& out) {
        // After map_begin succeeds, each way out goes through map_end, with false for a failure,
        // so the reader can close the object it opened.
        if (src.map_begin(msg::a_map) < 0) return false;
        std::string dropped;
        for (;;) {
            std::string_view key;
            const int r = src.map_next_key(key);
            if (r < 0) return src.map_end(false);
            if (r == 0) break;
            if (!src.map_colon()) return src.map_end(false);
            bool ok;
            if (key == "metadata") {
                // emplace throws away an earlier "metadata", which is how the last one comes to
                // count.
                ok = src.buffer(out.metadata.emplace());
            } else if (key == "components" && src.peek_kind() == detail::ValueKind::array) {
                ok = read_components(src, out.components.emplace());
            } else {
                // A later "components" that is not a list also cancels an earlier list: [..]
                // followed by null leaves the document without components. That is no error.
                if (key == "components") out.components.reset();
                dropped.clear();
                // The value is still parsed in full, so broken JSON inside an ignored member fails
                // the document. The text written is thrown away, and its buffer is reused for the
                // next such member.
                ok = src.compact(dropped);
            }
            if (!ok) return src.map_end(false);
        }
        return src.map_end(true);
    }
    // The type is only read; writing one leaves the output as it was.
    static void write(std::string&, const qnlscnr::scanner::CbomDocument&) {}

private:
    template <class Src>
    static bool read_components(Src& src, qnlscnr::scanner::ComponentList& out) {
        if (src.seq_begin(msg::a_sequence) < 0) return false;
        // Shared by all components of the list, so that copied() does not allocate a fresh buffer
        // for each value.
        std::string scratch;
        for (std::size_t i = 0;; ++i) {
            const int r = src.seq_next(i);
            if (r < 0) return src.seq_end(false);
            if (r == 0) break;
            // Declared inside the loop so that each component is released before the next is read.
            // The details hold copies of what they need.
            Value component;
            if (!src.buffer(component)) return src.seq_end(false);
            // After a misfit the rest of the list is still read, though no longer examined. A
            // fault in the JSON further down therefore wins over the shape error, as it would had
            // the document been parsed before any check.
            if (out.error) continue;
            qnlscnr::scanner::ShapeError error;
            if (!qnlscnr::scanner::read_component(component, i, out.details.emplace_back(), error, scratch))
                out.error = std::move(error);
        }
        return src.seq_end(true);
    }
};

namespace qnlscnr::scanner {

common::Result<std::vector<scans::ScanResult>> read_cbom_text(std::string text, std::string_view path,
                                                               const CbomForm& form,
                                                               const common::utils::HostName& host) {
    // Comes first, so that everything taken from the text below is known to be valid UTF-8.
    if (!common::text::is_valid_utf8(text)) return common::fail(std::string(common::text::kStreamNotUtf8));
    const std::size_t start = text.find_first_not_of(" \t\n\r");
    if (start == std::string::npos || text[start] != '{') {
        auto parsed = json::parse_value(text);
        if (!parsed) return common::fail(parsed.error().text());
        return common::fail(json::msg::invalid_type(describe(*parsed), json::msg::a_map) + top_level_position(text));
    }
    auto document = json::read_plain<CbomDocument>(text);
    if (!document) return common::fail(document.error().text());
    // Swapping with an empty string gives the buffer back, where clear() would keep it. A large
    // CBOM would otherwise stay in memory beside the results built from it; nothing below may use
    // text.
    std::string().swap(text);

    const auto* source = std::get_if<SourceCodeCbom>(&form);
    // Any form other than SourceCodeCbom is taken as a container, and std::get<ContainerCbom>
    // below throws if it is not one. A new alternative needs its own branch.
    const bool container = source == nullptr;
    Attributes attrs;
    std::optional<common::url::PublicUrl> repo_url;
    if (source) {
        // Set before the properties are read, because read_properties leaves a branch that is not
        // empty alone. An empty configured branch counts as none.
        attrs.branch = source->repo->branch.value_or("");
        auto url = common::url::Url::parse(source->repo->uri);
        if (!url) return common::fail(common::url::to_error(url.error()));
        repo_url.emplace(*url);
    }

    // The only errors that carry the path of the file; those of the text and of the URL are
    // returned without it.
    const auto shape_failure = [&path](const ShapeError& e) {
        return common::fail(fmt::format("Invalid CBOM file {}: {}: {}", path, e.path, e.message));
    };
    ShapeError error;
    if (!read_properties(document->metadata ? &*document->metadata : nullptr, container, attrs, error))
        return shape_failure(error);
    std::vector<scans::CbomV16> components;
    if (document->components) {
        if (document->components->error) return shape_failure(*document->components->error);
        components = std::move(document->components->details);
    }
    // attrs holds copies, so the metadata can go before the results are built.
    document->metadata.reset();

    std::vector<scans::ScanResult> items;
    if (container) {
        const auto& resource = std::get<ContainerCbom>(form).scanned_resource;
        // The first result describes the image alone, so an image without components still yields
        // one result.
        scans::OnPremScanResult first{host_details(host), {}};
        first.details.push_back(
            scans::OnPremContainerImageDetails{attrs.image_repo, attrs.image_tag, attrs.image_id, resource});
        items.push_back({std::move(first)});
        // Components are spread over further results of limited size, each repeating the image's
        // repo, tag and ID. If the limit were 100, 250 components would give slices 0-99, 100-199
        // and 200-249, four results in all. The limit must be above zero or the loop would not
        // advance.
        for (std::size_t start = 0; start < components.size(); start += kCbomComponentsPerItem) {
            const std::size_t end = std::min(components.size(), start + kCbomComponentsPerItem);
            scans::OnPremScanResult item{host_details(host), {}};
            item.details.reserve(end - start);
            for (std::size_t i = start; i < end; ++i)
                item.details.push_back(scans::OnPremContainerImageCbomComponentDetails{
                    attrs.image_repo, attrs.image_tag, attrs.image_id, std::move(components[i])});
            items.push_back({std::move(item)});
        }
    } else {
        scans::OnPremScanResult item{host_details(host), {}};
        // One result holds everything here: the repository first, then its components. The extra
        // place is for the repository entry.
        item.details.reserve(components.size() + 1);
        item.details.push_back(scans::OnPremSourceCodeRepoDetails{
            *repo_url, source->repo->uri, attrs.branch, attrs.revision,
            source->repo->subfolder});
        for (auto& c : components)
            item.details.push_back(scans::OnPremSourceCodeRepoCbomComponentDetails{*repo_url, attrs.revision, std::move(c)});
        items.push_back({std::move(item)});
    }
    return items;
}

// Reads the whole file into memory and moves the text on, so that read_cbom_text can release it
// early. A file that cannot be read fails with the system's error text.
common::Result<std::vector<scans::ScanResult>> read_cbom_file(const std::string& path, const CbomForm& form,
                                                               const common::utils::HostName& host) {
    auto text = common::utils::read_file(path);
    if (!text) return common::fail(common::text::os_error_text(text.error()));
    return read_cbom_text(std::move(*text), path, form, host);
}

boost::asio::awaitable<common::Result<std::vector<scans::ScanResult>>> read_cbom(std::string path, CbomForm form,
                                                                                 const common::utils::HostName& host) {
    // path and form are captured by reference but live in this coroutine's frame, which waits for
    // the work below. host belongs to the caller, who must keep it alive until the coroutine is
    // done.
    auto work = [&path, &form, &host] { return read_cbom_file(path, form, host); };
    auto result = co_await common::runtime::run_blocking(std::move(work));
    co_return result;
}

}  // namespace qnlscnr::scanner
