/*
 * Wraps the engine error chain's message() as an `Ocr` error.
 */
#include "core/ocr_error.h"

namespace core {

Error ocr_error(const support::ErrorChain& error) { return Error::Ocr{error.message()}; }

}  // namespace core
