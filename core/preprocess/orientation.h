// Orientation detection: how many clockwise quarter turns make a page
// upright.
//
// TextRecognizer is the only view of recognition that orientation needs:
// a name and a read of an 8-bit grey image into words. EngineRecognizer
// binds the OCR engine to it (name "lumo", recognize() of
// core/recognize.h) and borrows the engine, which must outlive it.
//
// detect_orientation reduces the page to at most 1000 pixels of width
// (triangle filter), reads it turned by 0, 1, 2 and 3 clockwise quarter
// turns in that order, and returns the turns whose words hold the most
// characters (Unicode scalar values of the texts trimmed of white space).
// Ties keep the fewer turns, so a page with nothing readable gives 0. The
// first recognition error is returned at once; later turns are not tried.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/word.h"
#include "imageproc/image.h"
#include "lumo/engine.h"

namespace core {

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  virtual std::string name() const = 0;
  // `pixels` holds width × height grey bytes, rows without padding.
  virtual Result<std::vector<Word>> recognize(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height) const = 0;
};

class EngineRecognizer final : public TextRecognizer {
 public:
  explicit EngineRecognizer(const lumo::OcrEngine& engine) : engine_(&engine) {}
  std::string name() const override { return "lumo"; }
  Result<std::vector<Word>> recognize(std::span<const uint8_t> pixels, uint32_t width,
                                      uint32_t height) const override;

 private:
  const lumo::OcrEngine* engine_;
};

// `gray` is the unturned page in 8-bit grey.
Result<uint8_t> detect_orientation(const imageproc::ImageView8& gray, const TextRecognizer& recognizer);

}  // namespace core
