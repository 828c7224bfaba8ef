#pragma once
// References to keys held in external key stores. Only read.

#include "common/json/json.hpp"

namespace korbo::api_model::generated {

// How security objects map to keys of an AWS key store.
enum class AwsKmsKeyMaterialMapping { AwsKeyContainerMapsToSobject, AwsKeyMaterialMapsToSobject };
constexpr auto json_meta(common::json::Tag<AwsKmsKeyMaterialMapping>) {
    return common::json::enumeration<AwsKmsKeyMaterialMapping>(
        "AwsKmsKeyMaterialMapping", "aws_key_container_maps_to_sobject", "aws_key_material_maps_to_sobject");
}

}  // namespace korbo::api_model::generated
