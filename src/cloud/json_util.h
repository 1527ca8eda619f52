// jsoncpp throws on type mismatches; every answer from outside goes through
// these helpers so that a malformed document is a refusal, never an exception.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

namespace ovidra::cloud {

// Parses one JSON document; trailing padding spaces are allowed.
bool ParseJson(std::string_view text, Json::Value& out);

// The string member `key` of an object, or "" when absent or not a string.
std::string StringMember(const Json::Value& object, const char* key);
// Decimal text read as atoi reads it (leading blanks, a sign, digits up to
// the first other character), saturating instead of overflowing.
int DecimalValue(std::string_view text);
// True when the member exists and is a string.
bool HasStringMember(const Json::Value& object, const char* key);
// The object member `key`, or null when absent or not an object.
const Json::Value& ObjectMember(const Json::Value& object, const char* key);

// Compact form with sorted keys and one line feed at the end.
std::string WriteCompactJson(const Json::Value& value);

// Case-insensitive comparison of ASCII status words.
bool StatusIs(std::string_view status, std::string_view word);

}  // namespace ovidra::cloud
