// The one conversion of an OCR-engine error into the pipeline's Error.
//
// The engine reports through support::ErrorChain; the pipeline keeps only
// the outermost message, as an `Ocr` error, and drops the causes. Pure and
// thread-safe.
#pragma once

#include "core/error.h"
#include "support/error.h"

namespace core {

// `Ocr` holding the engine error's outermost message.
Error ocr_error(const support::ErrorChain& error);

}  // namespace core
