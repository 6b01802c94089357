// zlib (RFC 1950) compression at the highest level, the one place the
// writer reaches zlib. Pure function, safe from any thread; a failure is
// zlib's message as a value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/result.h"

namespace core {

support::Result<std::vector<uint8_t>, std::string> zlib_compress(std::span<const uint8_t> data);

}  // namespace core
