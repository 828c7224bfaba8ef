/*
 * Pairs the description of a file with what was found in it. FilesystemScannedObject carries one
 * cryptographic object, NetworkLogScannedObject carries the observations of a log, and
 * OnPremAgentScannedObject holds one or the other. Callers test the kind or ask for a pointer with
 * filesystem() or network(), which give null for the other kind. The accessors rely on the order
 * of the variant's alternatives, so the indexes 0 and 1 must change together with that order.
 */
#pragma once
// What a filesystem agent reports: an object found in a file, or the
// observations of a network log file, each with the file's description.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/box.hpp"
#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_metadata.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"
#include "fs_scan_models/crypto_metadata/network_metadata.hpp"

namespace fs_scan_models::filesystem_scanned_object {

enum class PermissionFlag : std::uint8_t { Read, Write, Execute };
constexpr auto json_meta(common::json::Tag<PermissionFlag>) {
    // The names are matched to the enumerators by position: Read is 0, Write is 1, Execute is 2.
    // Reordering the enum without the strings would swap permissions in the JSON and still
    // compile.
    return common::json::enumeration<PermissionFlag>("PermissionFlag", "Read", "Write", "Execute");
}

// Flags keep the agent's order and repetitions.
struct OwnerAndFlags {
    std::string id;  // a text, never a number
    std::string name;
    std::vector<PermissionFlag> flags;
    // Compares flags as a sequence, so {Read, Write} differs from {Write, Read} and from {Read,
    // Write, Write}.
    friend bool operator==(const OwnerAndFlags&, const OwnerAndFlags&) = default;
};
constexpr auto json_meta(common::json::Tag<OwnerAndFlags>) {
    using namespace common::json;
    return record<OwnerAndFlags>("OwnerAndFlags", field("id", &OwnerAndFlags::id),
                                 field("name", &OwnerAndFlags::name), field("flags", &OwnerAndFlags::flags));
}

struct Permissions {
    OwnerAndFlags user;
    // Absent is written as null and differs from a present group with no flags.
    std::optional<OwnerAndFlags> group;
    // Bare flags, since this class of users has no id or name to record.
    std::vector<PermissionFlag> everyone;
    friend bool operator==(const Permissions&, const Permissions&) = default;
};
constexpr auto json_meta(common::json::Tag<Permissions>) {
    using namespace common::json;
    return record<Permissions>("Permissions", field("user", &Permissions::user), field("group", &Permissions::group),
                               field("everyone", &Permissions::everyone));
}

struct FileInfo {
    std::string file_path;
    // Absent means the size is not known; 0 is a real size, that of an empty file.
    std::optional<std::uint64_t> file_size;
    std::optional<Permissions> file_permissions;
    // Milliseconds since the Unix epoch, so 1500 is one and a half seconds after it. The type is
    // unsigned and cannot hold earlier times, and the default 0 looks the same as the epoch
    // itself.
    std::uint64_t modification_unix_millis = 0;
    friend bool operator==(const FileInfo&, const FileInfo&) = default;
};
constexpr auto json_meta(common::json::Tag<FileInfo>) {
    using namespace common::json;
    return record<FileInfo>("FileInfo", field("file_path", &FileInfo::file_path),
                            field("file_size", &FileInfo::file_size),
                            field("file_permissions", &FileInfo::file_permissions),
                            field("modification_unix_millis", &FileInfo::modification_unix_millis));
}

// Declares no operator==, unlike NetworkLogScannedObject, so the variant below cannot be compared
// with == either.
struct FilesystemScannedObject {
    FileInfo file_info;
    crypto_metadata::CryptographicMetadata metadata;
};
constexpr auto json_meta(common::json::Tag<FilesystemScannedObject>) {
    using namespace common::json;
    return record<FilesystemScannedObject>("FilesystemScannedObject",
                                           field("file_info", &FilesystemScannedObject::file_info),
                                           field("metadata", &FilesystemScannedObject::metadata));
}

struct NetworkLogScannedObject {
    FileInfo file_info;
    crypto_metadata::CryptographicNetworkMetadata metadata;
    friend bool operator==(const NetworkLogScannedObject&, const NetworkLogScannedObject&) = default;
};
constexpr auto json_meta(common::json::Tag<NetworkLogScannedObject>) {
    using namespace common::json;
    return record<NetworkLogScannedObject>("NetworkLogScannedObject",
                                           field("file_info", &NetworkLogScannedObject::file_info),
                                           field("metadata", &NetworkLogScannedObject::metadata));
}

// "Filesystem" or "Network"; the network record, a list of any length, is
// held in storage of its own.
struct OnPremAgentScannedObject
    : std::variant<FilesystemScannedObject, common::json::Box<NetworkLogScannedObject>> {
    using variant::variant;
    bool is_filesystem() const { return index() == 0; }
    // The pointer leads into this object's own storage: it must not be used after the object is
    // destroyed or is given the other alternative.
    FilesystemScannedObject* filesystem() { return std::get_if<0>(this); }
    const FilesystemScannedObject* filesystem() const { return std::get_if<0>(this); }
    // The index is tested first because std::get throws on the wrong alternative. std::get_if
    // would give a pointer to the Box, while callers want the record inside it.
    NetworkLogScannedObject* network() { return index() == 1 ? std::get<1>(*this).get() : nullptr; }
    const NetworkLogScannedObject* network() const { return index() == 1 ? std::get<1>(*this).get() : nullptr; }
};
constexpr auto json_meta(common::json::Tag<OnPremAgentScannedObject>) {
    using namespace common::json;
    // Box appears here because it is the variant's actual alternative type; the "Network" tag and
    // the record's own table do not mention it.
    return external_union<OnPremAgentScannedObject>("OnPremAgentScannedObject",
                                                    newtype<FilesystemScannedObject>("Filesystem"),
                                                    newtype<Box<NetworkLogScannedObject>>("Network"));
}

}  // namespace fs_scan_models::filesystem_scanned_object

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_FILESYSTEM_SCANNED_OBJECT_RECORDS(X) \
    X(fs_scan_models::filesystem_scanned_object::OwnerAndFlags) \
    X(fs_scan_models::filesystem_scanned_object::Permissions) \
    X(fs_scan_models::filesystem_scanned_object::FileInfo) \
    X(fs_scan_models::filesystem_scanned_object::FilesystemScannedObject) \
    X(fs_scan_models::filesystem_scanned_object::NetworkLogScannedObject) \
    X(fs_scan_models::filesystem_scanned_object::OnPremAgentScannedObject)
// PermissionFlag is not in the list: it is an enumeration, while the listed types are records and
// the union built from them.
FS_SCAN_MODELS_FILESYSTEM_SCANNED_OBJECT_RECORDS(FS_SCAN_MODELS_READ_ONCE)
