// JSON values of the command answers: members keep the order they were set in.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

using Json = nlohmann::ordered_json;

// One line of JSON; invalid UTF-8 becomes U+FFFD.
std::string jsonText(const Json& value);
// Text of a scalar for tables: numbers in decimal, strings as they are,
// booleans as yes or no, null as nothing.
std::string plainText(const Json& value);
