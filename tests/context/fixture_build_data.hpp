#pragma once
// Build data generated over tests/context/fixtures/dist, whose files the tests know.

#include "context/build_data.hpp"

namespace tessaryn::context::fixture {

const BuildData& build_data();

}  // namespace tessaryn::context::fixture
