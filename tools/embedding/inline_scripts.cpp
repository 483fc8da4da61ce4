/*
 * Scans HTML in document order and collects the bodies of script elements that have no src
 * attribute. Each round compares the next "<!--" with the next case-insensitive "<script". A
 * comment that comes first is skipped whole, so scripts inside it are ignored. For a real script
 * tag, the attributes are read up to ">", and the body runs to the next valid "</script". Line
 * breaks in the body are turned into "\n". Any search that runs off the end stops the scan.
 */
#include "embedding/inline_scripts.hpp"

#include <algorithm>
#include <cctype>

namespace tessaryn::tools {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Requires from <= text.size().
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
  const auto it =
      std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                  needle.end(), [](char a, char b) { return lower(a) == lower(b); });
  return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of an open tag from `pos` (just after its name) to its ">".
// Returns the position after ">" and whether a "src" attribute was among them.
std::size_t read_attributes(std::string_view html, std::size_t pos, bool& has_src) {
  has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (is_blank(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) break;
    if (html[pos] == '>') return pos + 1;
    std::string name;
    while (pos < html.size() && !is_blank(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/') {
      // Names are lowercased, so "SRC" also counts as a source attribute.
      name.push_back(lower(html[pos++]));
    }
    if (name == "src") has_src = true;
    while (pos < html.size() && is_blank(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_blank(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        // A quoted value may hold ">" or blanks, and an unclosed quote consumes the rest of the
        // text.
        const std::size_t close = html.find(html[pos], pos + 1);
        pos = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (pos < html.size() && !is_blank(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  // Reaching the end without a ">" leaves the body empty, so no script is recorded.
  return html.size();
}

// Where the comment opened at `open` ends, as the HTML parser reads it: "<!-->" and "<!--->"
// are whole comments, and "--!>" ends one as "-->" does. npos when it runs to the end.
std::size_t comment_end(std::string_view html, std::size_t open) {
  for (const std::string_view closed : {std::string_view("<!-->"), std::string_view("<!--->")}) {
    if (html.substr(open).starts_with(closed)) return open + closed.size();
  }
  // Searching from open + 4 keeps the opening "<!--" from being read as part of a closer.
  const std::size_t plain = html.find("-->", open + 4);
  const std::size_t bang = html.find("--!>", open + 4);
  if (plain == std::string_view::npos && bang == std::string_view::npos) return plain;
  // Whichever closer comes first wins, and npos compares greatest, so a missing closer loses. For
  // example, "<!-- a --!> b -->" ends after "--!>".
  return plain <= bang ? plain + 3 : bang + 4;
}

// The "</script" that ends a script's text: one followed by a blank, "/" or ">" (or the end).
std::size_t script_end_tag(std::string_view html, std::size_t from) {
  for (std::size_t at = find_ignoring_case(html, "</script", from); at != std::string_view::npos;
       at = find_ignoring_case(html, "</script", at + 1)) {
    // The 8 is the length of "</script", so after points at the character following it.
    const std::size_t after = at + 8;
    if (after >= html.size() || is_blank(html[after]) || html[after] == '/' || html[after] == '>') {
      return at;
    }
  }
  return std::string_view::npos;
}

std::string normalise_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // "\r\n" collapses to one "\n", and a lone "\r" also becomes "\n", so "a\r\nb\rc" gives
      // "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comment = html.find("<!--", pos);
    const std::size_t open = find_ignoring_case(html, "<script", pos);
    if (open == std::string_view::npos) break;
    // When there is no comment, comment is npos and never less than open, so the script is
    // handled.
    if (comment < open) {
      pos = comment_end(html, comment);
      if (pos == std::string_view::npos) break;
      continue;
    }
    // The 7 is the length of "<script".
    const std::size_t after_name = open + 7;
    if (after_name < html.size() && !is_blank(html[after_name]) && html[after_name] != '>' &&
        html[after_name] != '/') {
      // Skipping past the name stops the same match from being found again.
      pos = after_name;  // another element, such as <scripts>
      continue;
    }
    bool has_src = false;
    const std::size_t body = read_attributes(html, after_name, has_src);
    const std::size_t close = script_end_tag(html, body);
    const std::size_t body_end = close == std::string_view::npos ? html.size() : close;
    // Elements with an empty body or a src attribute are left out.
    if (!has_src && body_end > body) {
      scripts.push_back(normalise_line_breaks(html.substr(body, body_end - body)));
    }
    if (close == std::string_view::npos) break;
    // The scan resumes after "</script", and the rest of that end tag is treated as plain text by
    // later searches.
    pos = close + 8;
  }
  return scripts;
}

}  // namespace tessaryn::tools
