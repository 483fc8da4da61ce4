/*
 * The page's argument text is parsed once into a record that keeps a parse failure as an error.
 * Each key read turns any failure into a message naming the command and the key. Replies are
 * serialised separately, and an encoding error becomes the reply's error.
 */
#include "shell/command_arguments.hpp"

namespace tessaryn::shell {

namespace {

// For example, ("secure_get", "key", "the key is missing") gives "invalid argument `key` for
// command secure_get: the key is missing".
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view problem) {
  return "invalid argument `" + std::string(key) + "` for command " + std::string(command) + ": " +
         std::string(problem);
}

}  // namespace

ArgumentRecord parse_argument_record(const std::string& args_json) {
  // With exceptions off, bad text yields a discarded value instead of throwing.
  auto record = nlohmann::json::parse(args_json, nullptr, false);
  if (record.is_discarded()) return std::unexpected("the arguments are not valid JSON");
  return record;
}

std::expected<std::string, std::string> read_string_argument(const ArgumentRecord& parsed,
                                                             std::string_view command,
                                                             std::string_view key) {
  // A parse failure is reported again for every key that is read, each time wrapped with the key's
  // name.
  if (!parsed) return std::unexpected(argument_error(command, key, parsed.error()));
  const nlohmann::json& record = *parsed;
  if (!record.is_object()) {
    return std::unexpected(
        argument_error(command, key, "the key is missing (the arguments are not an object)"));
  }
  const auto member = record.find(key);
  if (member == record.end()) {
    return std::unexpected(argument_error(command, key, "the key is missing"));
  }
  if (!member->is_string()) {
    return std::unexpected(argument_error(
        command, key, std::string("expected a string, found ") + member->type_name()));
  }
  return member->get<std::string>();
}

std::expected<std::string, std::string> encode_reply(const nlohmann::json& value) {
  try {
    // dump throws on a string that is not valid UTF-8. The exception's message becomes the error
    // text.
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(error.what());
  }
}

}  // namespace tessaryn::shell
