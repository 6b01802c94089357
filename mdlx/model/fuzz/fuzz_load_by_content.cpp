// libFuzzer target: arbitrary bytes through load_by_content, the path the
// built-in networks take (magic test, ONNX probe and reader, headerless
// test, container reader, graph construction). Every input must end in a
// Model or a LoadError; the sanitizers catch everything else. The
// registries are built once, as the product builds them per load.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "mdlx/model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const mdlx::model::LoadOptions options =
      mdlx::model::make_load_options(mdlx::model::build_registries());
  // The block as the product holds it: 16-byte aligned and alive for the
  // whole load.
  std::unique_ptr<std::uint64_t[]> aligned(new std::uint64_t[size / 8 + 1]);
  if (size) std::memcpy(aligned.get(), data, size);
  auto r = mdlx::model::load_by_content(
      options, std::span(reinterpret_cast<const std::uint8_t*>(aligned.get()), size));
  if (!r) (void)r.error().message();
  return 0;
}
