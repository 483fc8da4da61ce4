#pragma once
// C++ spellings of constant data for generated sources.

#include <string>
#include <string_view>

namespace tessaryn::tools {

// A string_view literal ("..."sv) that holds exactly `bytes`.
std::string string_literal(std::string_view bytes);

// The body of a brace initialiser for an unsigned char array, never empty.
std::string byte_initialiser(std::string_view bytes);

}  // namespace tessaryn::tools
