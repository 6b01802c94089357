// libFuzzer target: arbitrary bytes straight into the container reader
// (header checks, verifier, schema version, graph construction), at an
// address that is only byte-aligned when the first input byte is odd, so
// the copied-model-data and unaligned-constant paths are reached too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "mdlx/model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const mdlx::model::LoadOptions options =
      mdlx::model::make_load_options(mdlx::model::build_registries());
  const std::size_t shift = size ? (data[0] & 7) : 0;
  std::vector<std::uint8_t> buf(size + shift + 8);
  std::uint8_t* start = buf.data() + shift;
  if (size) std::memcpy(start, data, size);
  const std::span<const std::uint8_t> bytes(start, size);

  auto r = mdlx::model::read_mdlx_model(mdlx::model::ModelBytes::borrowed(bytes), options);
  if (!r) (void)r.error().message();
  return 0;
}
