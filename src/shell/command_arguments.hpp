#pragma once
// Reading a host command's arguments from the record the page passed, and encoding replies.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessaryn::shell {

// The record as the page passed it, or why its text is no JSON.
using ArgumentRecord = std::expected<nlohmann::json, std::string>;

// Text that is no JSON (a lone surrogate has no valid form, for example) is its own failure,
// not a record that merely is no object.
ArgumentRecord parse_argument_record(const std::string& args_json);

// The member `key` of `record` as a string. The error names the key and the command, and
// says whether the arguments are no JSON, the key is missing, or which type was found
// instead of a string.
std::expected<std::string, std::string> read_string_argument(const ArgumentRecord& record,
                                                             std::string_view command,
                                                             std::string_view key);

// Compact JSON of a success value; the serialiser's message when it cannot be encoded.
std::expected<std::string, std::string> encode_reply(const nlohmann::json& value);

}  // namespace tessaryn::shell
