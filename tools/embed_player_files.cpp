// Turns the built player files, the host's configuration file and its capability file into
// the C++ source of the program's build data (context/build_data.hpp).
//
// embed_player_files --dist DIR --config FILE --commands FILE --capability FILE
//                    [--icon PNG]... --namespace NAME --output FILE

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "embedding/access_grants.hpp"
#include "embedding/brotli_compress.hpp"
#include "embedding/cpp_literals.hpp"
#include "embedding/digest.hpp"
#include "embedding/inline_scripts.hpp"
#include "update/semantic_version.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tessaryn::tools::string_literal;

namespace {

// Every field but icons is required, and --icon may be repeated.
struct Arguments {
  fs::path dist;
  fs::path config;
  fs::path commands;
  fs::path capability;
  std::vector<fs::path> icons;
  std::string name_space;
  fs::path output;
};

// The table holds both the Brotli-compressed stream and the size of the raw bytes.
struct PlayerFile {
  std::string key;  // "/" + path inside the build
  std::string bytes;
  std::string stream;
};

struct Page {
  std::string key;
  std::vector<std::string> digests;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed_player_files: " << message << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ordered_json keeps the keys in file order, and configured_policy relies on that to emit the CSP
// directives in their configured order.
ordered_json read_json(const fs::path& path) {
  try {
    return ordered_json::parse(read_file(path));
  } catch (const std::exception& error) {
    fail(path.string() + ": " + error.what());
  }
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments arguments;
  // Flags are read as flag and value pairs. An even argc leaves a flag with no value, which the
  // check below turns into the usage error. For example, argc 4 holds the program name plus three
  // words.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const fs::path value = argv[i + 1];
    if (flag == "--dist") {
      arguments.dist = value;
    } else if (flag == "--config") {
      arguments.config = value;
    } else if (flag == "--commands") {
      arguments.commands = value;
    } else if (flag == "--capability") {
      arguments.capability = value;
    } else if (flag == "--icon") {
      arguments.icons.push_back(value);
    } else if (flag == "--namespace") {
      arguments.name_space = value.string();
    } else if (flag == "--output") {
      arguments.output = value;
    } else {
      fail("unknown argument " + flag);
    }
  }
  if (argc % 2 == 0 || arguments.dist.empty() || arguments.config.empty() ||
      arguments.commands.empty() || arguments.capability.empty() || arguments.name_space.empty() ||
      arguments.output.empty()) {
    fail(
        "usage: --dist DIR --config FILE --commands FILE --capability FILE [--icon PNG]... "
        "--namespace NAME --output FILE");
  }
  return arguments;
}

std::vector<PlayerFile> read_player_files(const fs::path& dist) {
  // A missing index.html stops the tool before anything is read.
  if (!fs::is_regular_file(dist / "index.html")) {
    fail(dist.string() + " holds no index.html: is the player built?");
  }
  std::vector<PlayerFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // generic_string uses forward slashes, so keys look like "/assets/app.js" on every platform.
    const std::string relative = fs::relative(entry.path(), dist).generic_string();
    files.push_back(PlayerFile{"/" + relative, read_file(entry.path()), {}});
  }
  // Sorting by key makes the generated source independent of the order the directory walk returns.
  std::ranges::sort(files, {}, &PlayerFile::key);

  // Each file is compressed in its own async task. The references to elements of files stay valid
  // because the vector is not resized while the tasks run.
  std::vector<std::future<std::expected<std::string, std::string>>> streams;
  for (const PlayerFile& file : files) {
    streams.push_back(std::async(std::launch::async,
                                 [&file] { return tessaryn::tools::brotli_compress(file.bytes); }));
  }
  // Results are collected in file order, and the first failed compression ends the tool.
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto stream = streams[i].get();
    if (!stream) fail(files[i].key + ": " + stream.error());
    files[i].stream = std::move(*stream);
  }
  return files;
}

std::vector<std::string> script_file_digests(const std::vector<PlayerFile>& files) {
  std::vector<std::string> digests;
  for (const PlayerFile& file : files) {
    // Only .js files are hashed, then sorted and deduplicated, so identical scripts give a single
    // digest.
    if (file.key.ends_with(".js")) digests.push_back(tessaryn::tools::sha256_source(file.bytes));
  }
  std::ranges::sort(digests);
  const auto [first, last] = std::ranges::unique(digests);
  digests.erase(first, last);
  return digests;
}

std::vector<Page> page_digests(const std::vector<PlayerFile>& files) {
  std::vector<Page> pages;
  for (const PlayerFile& file : files) {
    if (!file.key.ends_with(".html")) continue;
    Page page{file.key, {}};
    for (const std::string& script : tessaryn::tools::inline_scripts(file.bytes)) {
      page.digests.push_back(tessaryn::tools::sha256_source(script));
    }
    // Pages without inline scripts are left out of the table.
    if (!page.digests.empty()) pages.push_back(std::move(page));
  }
  return pages;
}

// The configured directives in their order, "script-src" extended by the inline-script
// digests of the pages.
std::string configured_policy(const ordered_json& csp, const std::vector<Page>& pages) {
  // Digests are deduplicated across all pages while keeping the order they were first seen in.
  std::vector<std::string> page_sources;
  for (const Page& page : pages) {
    for (const std::string& digest : page.digests) {
      if (std::ranges::find(page_sources, digest) == page_sources.end()) {
        page_sources.push_back(digest);
      }
    }
  }
  std::string policy;
  // For example, {"default-src":"'self'","script-src":"'self'"} with one page digest D gives
  // "default-src 'self'; script-src 'self' D". Without a script-src directive no digests are
  // added, and every directive value must be a JSON string.
  for (const auto& [name, sources] : csp.items()) {
    if (!policy.empty()) policy += "; ";
    policy += name + " " + sources.get<std::string>();
    if (name == "script-src") {
      for (const std::string& digest : page_sources) policy += " " + digest;
    }
  }
  return policy;
}

void require_semantic_version(const std::string& version) {
  // A version that does not parse as semantic stops the build with the parser's reason.
  if (const auto parsed = tessaryn::update::parse_semantic_version(version); !parsed) {
    fail("version \"" + version + "\" is not semantic: " + parsed.error());
  }
}

std::string string_array(const std::string& name, const std::vector<std::string>& values) {
  // An empty list becomes an empty span, because a zero-length array is ill-formed in C++.
  if (values.empty()) return "constexpr std::span<const std::string_view> " + name + "{};\n";
  std::string out = "constexpr std::string_view " + name + "[] = {\n";
  for (const std::string& value : values) out += "    " + string_literal(value) + ",\n";
  return out + "};\n";
}

// Each grant's window patterns go into their own array, named for example kAllowedPatterns0, and
// are appended to definitions. Callers emit definitions before both grant tables so the names
// already exist where the tables refer to them.
std::string grant_array(const std::string& name,
                        const std::vector<tessaryn::tools::ResolvedGrant>& grants,
                        std::string& definitions) {
  if (grants.empty()) return "constexpr std::span<const GrantData> " + name + "{};\n";
  std::string out = "constexpr GrantData " + name + "[] = {\n";
  for (std::size_t i = 0; i < grants.size(); ++i) {
    const std::string patterns = name + "Patterns" + std::to_string(i);
    definitions += string_array(patterns, grants[i].window_patterns);
    out += "    {" + string_literal(grants[i].command) + ", " + patterns + "},\n";
  }
  return out + "};\n";
}

std::string emit_source(const Arguments& arguments, const ordered_json& config,
                        const std::vector<PlayerFile>& files,
                        const tessaryn::tools::ResolvedAccess& access) {
  const std::vector<Page> pages = page_digests(files);
  // at() throws a json exception when a section is missing, and main reports it as a configuration
  // error.
  const ordered_json& updater = config.at("plugins").at("updater");
  const ordered_json& package = config.at("package");

  std::string out =
      "// Generated by embed_player_files from the player build and the host's configuration.\n"
      "#include <span>\n#include <string_view>\n\n#include \"context/build_data.hpp\"\n\n"
      "namespace " +
      arguments.name_space +
      " {\nnamespace {\n\nusing namespace std::string_view_literals;\n"
      "using tessaryn::context::BuildData;\nusing tessaryn::context::EmbeddedFile;\n"
      "using tessaryn::context::GrantData;\nusing tessaryn::context::PageDigests;\n\n";

  // Each entry gives the key, the compressed array with its length, and the size of the
  // uncompressed file.
  std::string table = "constexpr EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = "kFile" + std::to_string(i);
    out += "constexpr unsigned char " + name + "[] = {\n" +
           tessaryn::tools::byte_initialiser(files[i].stream) + "};\n";
    table += "    {" + string_literal(files[i].key) + ", {" + name + ", " +
             std::to_string(files[i].stream.size()) + "}, " +
             std::to_string(files[i].bytes.size()) + "},\n";
  }
  out += table + "};\n\n";

  out += string_array("kScriptDigests", script_file_digests(files));
  std::string page_table = "constexpr PageDigests kPages[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string name = "kPageDigests" + std::to_string(i);
    out += string_array(name, pages[i].digests);
    page_table += "    {" + string_literal(pages[i].key) + ", " + name + "},\n";
  }
  // With no pages the table becomes an empty span, for the same reason as in string_array.
  out += pages.empty() ? "constexpr std::span<const PageDigests> kPages{};\n" : page_table + "};\n";

  // The endpoints must be a JSON array of strings, or get throws.
  out += string_array("kUpdaterEndpoints", updater.at("endpoints").get<std::vector<std::string>>());
  std::string grant_definitions;
  const std::string allowed = grant_array("kAllowed", access.allowed, grant_definitions);
  const std::string denied = grant_array("kDenied", access.denied, grant_definitions);
  out += grant_definitions + allowed + denied;

  std::string icons = "constexpr std::span<const unsigned char> kWindowIcons[] = {\n";
  for (std::size_t i = 0; i < arguments.icons.size(); ++i) {
    // Icons are embedded unchanged, each as its own byte array.
    const std::string png = read_file(arguments.icons[i]);
    const std::string name = "kIcon" + std::to_string(i);
    out += "constexpr unsigned char " + name + "[] = {\n" + tessaryn::tools::byte_initialiser(png) +
           "};\n";
    icons += "    {" + name + ", " + std::to_string(png.size()) + "},\n";
  }
  out += arguments.icons.empty()
             ? "constexpr std::span<const std::span<const unsigned char>> kWindowIcons{};\n"
             : icons + "};\n";

  // get<std::string> throws for any value that is not a string, and every field below goes through
  // it.
  const auto text = [&](const ordered_json& value) {
    return string_literal(value.get<std::string>());
  };
  out += "\nconstexpr BuildData kBuildData{\n";
  out += "    .product_name = " + text(config.at("productName")) + ",\n";
  out += "    .version = " + text(config.at("version")) + ",\n";
  out += "    .identifier = " + text(config.at("identifier")) + ",\n";
  out += "    .content_security_policy = " +
         string_literal(configured_policy(config.at("security").at("csp"), pages)) + ",\n";
  out += "    .updater_endpoints = kUpdaterEndpoints,\n";
  out += "    .updater_pubkey = " + text(updater.at("pubkey")) + ",\n";
  out += "    .updater_install_mode = " + text(updater.at("windows").at("installMode")) + ",\n";
  out += "    .package_authors = " + text(package.at("authors")) + ",\n";
  out += "    .package_description = " + text(package.at("description")) + ",\n";
  out += "    .package_name = " + text(package.at("name")) + ",\n";
  out += "    .allowed = kAllowed,\n    .denied = kDenied,\n";
  out += "    .files = {kFiles, kScriptDigests, kPages},\n";
  out += "    .window_icons = kWindowIcons,\n};\n\n}  // namespace\n\n";
  out += "const BuildData& build_data() { return kBuildData; }\n\n}  // namespace " +
         arguments.name_space + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init returns a negative value only when the library cannot start.
  if (sodium_init() < 0) fail("libsodium cannot start");
  const Arguments arguments = parse_arguments(argc, argv);
  const ordered_json config = read_json(arguments.config);
  std::string source;
  try {
    // The at() and get calls here throw json exceptions, which are reported with the
    // "configuration: " prefix.
    require_semantic_version(config.at("version").get<std::string>());
    auto access = tessaryn::tools::resolve_access(read_json(arguments.commands),
                                                  read_json(arguments.capability));
    if (!access) fail(arguments.capability.string() + ": " + access.error());
    source = emit_source(arguments, config, read_player_files(arguments.dist), *access);
  } catch (const nlohmann::json::exception& error) {
    fail(std::string("configuration: ") + error.what());
  } catch (const std::exception& error) {
    // A player folder that cannot be walked, or no thread for the compression.
    fail(error.what());
  }

  // Written beside and renamed, so an interrupted build never leaves half a source.
  const fs::path partial = arguments.output.string() + ".partial";
  {
    // The inner scope closes the stream before the rename below.
    std::ofstream out(partial, std::ios::binary);
    out << source;
    // The stream state catches both a file that failed to open and a failed write.
    if (!out) fail("cannot write " + partial.string());
  }
  std::error_code renamed;
  // The rename puts the finished source in place of any earlier output in one step.
  fs::rename(partial, arguments.output, renamed);
  if (renamed) fail("cannot write " + arguments.output.string() + ": " + renamed.message());
  return 0;
}
