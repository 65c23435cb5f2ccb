#pragma once

#include <QVariant>

#include <nlohmann/json.hpp>

namespace talvora {

// JSON values as QVariant for the screens (maps become QVariantMap, arrays QVariantList) and back.
QVariant jsonToVariant(const nlohmann::ordered_json &value);
nlohmann::ordered_json variantToJson(const QVariant &value);

} // namespace talvora
