/*
 * Converts between nlohmann ordered JSON and QVariant, recursing through arrays and objects in
 * both directions. JSON null, discarded and binary values all become an invalid QVariant. Going
 * back, an invalid or null variant becomes JSON null, and any type not handled explicitly is
 * written as its toString text.
 */
#include "jsonvariant.h"

#include <QVariantList>
#include <QVariantMap>

namespace talvora {

QVariant jsonToVariant(const nlohmann::ordered_json &value)
{
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
        return {};
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
        // Signed and unsigned integers stay apart: nlohmann's parser stores a non-negative integer
        // such as 42 as number_unsigned, so it arrives here as a quint64 variant.
        return QVariant::fromValue(value.get<qint64>());
    case nlohmann::ordered_json::value_t::number_unsigned:
        return QVariant::fromValue(value.get<quint64>());
    case nlohmann::ordered_json::value_t::number_float:
        return value.get<double>();
    case nlohmann::ordered_json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case nlohmann::ordered_json::value_t::array: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.size()));
        for (const auto &item : value)
            list.append(jsonToVariant(item));
        return list;
    }
    case nlohmann::ordered_json::value_t::object: {
        QVariantMap map;
        // QVariantMap keeps its keys sorted, so the object's member order is lost, e.g.
        // {"b":1,"a":2} comes back as a, b.
        for (const auto &[key, item] : value.items())
            map.insert(QString::fromStdString(key), jsonToVariant(item));
        return map;
    }
    case nlohmann::ordered_json::value_t::binary:
        // Binary has no counterpart here and falls through to the invalid variant below.
        break;
    }
    return {};
}

nlohmann::ordered_json variantToJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        // Int, Long and Short all widen to a signed 64-bit JSON integer.
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QVariantList:
    // A QStringList goes through toList, so each string becomes one JSON string element.
    case QMetaType::QStringList: {
        auto array = nlohmann::ordered_json::array();
        for (const auto &item : value.toList())
            array.push_back(variantToJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        auto object = nlohmann::ordered_json::object();
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = variantToJson(it.value());
        return object;
    }
    default:
        break;
    }
    // Other types, such as QUrl, are written as their string form; a type with no string
    // conversion gives an empty string.
    return value.toString().toStdString();
}

} // namespace talvora
