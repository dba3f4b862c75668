/*
 * Turns JSON values into text, a compact one-line dump for any value and bare words or strings for
 * scalars.
 */
#include "Json.h"

std::string jsonText(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string plainText(const Json& value) {
    if (value.is_string()) {
        return value.get_ref<const std::string&>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "yes" : "no";
    }
    if (value.is_null()) {
        return "";
    }
    return jsonText(value);
}
