/*
 * Flattens a backend object into a row tagged with its class, and reads user fields, falling back
 * to false, 0 or empty text when one is missing or of another type.
 */
#include "backend/parseclient.h"

namespace talvora {

Json toRowMap(const QString &className, const Json &object)
{
    Json row = Json::object();
    row["className"] = className.toStdString();
    // Identity keys go first so they lead the ordered row; the later loop skips them and the
    // object's own "className", so the given class name wins.
    static const char *const identity[] = {"objectId", "createdAt", "updatedAt"};
    for (const char *key : identity) {
        if (object.is_object() && object.contains(key))
            row[key] = object.at(key);
    }
    if (!object.is_object())
        return row;
    for (const auto &[key, value] : object.items()) {
        if (key == "objectId" || key == "createdAt" || key == "updatedAt" || key == "className")
            continue;
        row[key] = value;
    }
    return row;
}

bool ParseUser::isDebug() const
{
    auto it = fields.find("isDebug");
    return it != fields.end() && it->is_boolean() && it->get<bool>();
}

qint64 ParseUser::balance() const
{
    auto it = fields.find("balance");
    // Only JSON integers count; a real such as 5.0 yields 0.
    return it != fields.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

bool ParseUser::emailVerified() const
{
    auto it = fields.find("emailVerified");
    return it != fields.end() && it->is_boolean() && it->get<bool>();
}

QString ParseUser::inviteCode() const
{
    auto it = fields.find("inviteCode");
    return it != fields.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace talvora
