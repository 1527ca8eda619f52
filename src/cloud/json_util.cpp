/*
 * Wraps jsoncpp so that reading an answer never throws. Parsing catches exceptions, and member
 * lookups use find and type checks, falling back to an empty string, false or a shared static null
 * value. The file also writes compact one-line JSON, compares status words without regard to case,
 * and reads decimals the way atoi does but with saturation.
 */
#include "cloud/json_util.h"

#include <json/reader.h>
#include <json/writer.h>
#include <strings.h>

#include <climits>
#include <memory>

namespace ovidra::cloud {

bool ParseJson(std::string_view text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

std::string StringMember(const Json::Value& object, const char* key) {
    if (!object.isObject()) return {};
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    if (member == nullptr || !member->isString()) return {};
    return member->asString();
}

bool HasStringMember(const Json::Value& object, const char* key) {
    if (!object.isObject()) return false;
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    return member != nullptr && member->isString();
}

const Json::Value& ObjectMember(const Json::Value& object, const char* key) {
    // A function-local static, so the returned reference stays valid and lookups can be chained:
    // StringMember(ObjectMember(doc, "a"), "b") gives "" when "a" is missing.
    static const Json::Value kNull;
    if (!object.isObject()) return kNull;
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    if (member == nullptr || !member->isObject()) return kNull;
    return *member;
}

std::string WriteCompactJson(const Json::Value& value) {
    // jsoncpp keeps object members in a std::map, so keys come out sorted.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

bool StatusIs(std::string_view status, std::string_view word) {
    // The length check comes first, so strncasecmp never reads past either view; "ok" matches "OK"
    // but "OKAY" does not.
    return status.size() == word.size() &&
           strncasecmp(status.data(), word.data(), word.size()) == 0;
}

int DecimalValue(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Stopping once past INT_MAX + 1 keeps long long from overflowing on long digit runs.
        // INT_MAX + 1 itself is kept so that "-2147483648" negates to exactly INT_MIN, while
        // "99999999999" clamps to INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace ovidra::cloud
