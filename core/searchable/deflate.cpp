#include "core/searchable/deflate.h"

#include <zlib.h>

namespace core {

support::Result<std::vector<uint8_t>, std::string> zlib_compress(std::span<const uint8_t> data) {
  // compress2 takes a uLong length; on the 64-bit targets we build for that
  // holds any in-memory buffer.
  uLongf size = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(size);
  const int rc = compress2(out.data(), &size, data.data(), uLong(data.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) {
    const char* text = zError(rc);
    return support::err(std::string(text ? text : "deflate failed"));
  }
  out.resize(size);
  return out;
}

}  // namespace core
