// The engine with the built-in networks, loaded once per test program.
#pragma once

#include <cstdlib>

#include "core/model_source.h"
#include "models/embedded_models.h"

namespace core::test {

inline const lumo::OcrEngine& builtin_engine() {
  static const lumo::OcrEngine engine = [] {
    auto e = load_engine(ModelSource(ModelSource::Embedded{scanlet::models::detection_model_bytes(),
                                                           scanlet::models::recognition_model_bytes()}));
    if (!e) std::abort();
    return std::move(e).value();
  }();
  return engine;
}

}  // namespace core::test
