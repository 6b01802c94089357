/*
 * Decides how many clockwise quarter turns make a page upright. It reads one reduced copy at each
 * of the four turns and keeps the turn that yields the most text. reduced_copy makes the single
 * image that all four reads share, and trimmed_length scores each read. EngineRecognizer forwards
 * to core::recognize with its borrowed engine.
 */
#include "core/preprocess/orientation.h"

#include <algorithm>

#include "core/preprocess/quarter_turns.h"
#include "core/recognize.h"
#include "imageproc/resize.h"
#include "imageproc/rotate.h"
#include "support/text.h"

namespace core {
namespace {

constexpr uint32_t kOrientationWidth = 1000;

// Unicode scalar values of the text without white space at either end.
size_t trimmed_length(const std::string& text) {
  // Decoded first so the count is of scalar values, not UTF-8 bytes: "né " counts 2.
  const std::vector<char32_t> chars = support::utf8_decode(text);
  size_t begin = 0;
  size_t end = chars.size();
  while (begin < end && support::is_white_space(chars[begin])) ++begin;
  while (end > begin && support::is_white_space(chars[end - 1])) --end;
  return end - begin;
}

imageproc::Image8 reduced_copy(const imageproc::ImageView8& gray) {
  if (gray.width > kOrientationWidth) {
    const uint64_t h = uint64_t(gray.height) * kOrientationWidth / gray.width;
    auto reduced = imageproc::resample(gray, kOrientationWidth, uint32_t(std::max<uint64_t>(h, 1)),
                                       imageproc::ResampleFilter::Triangle);
    if (reduced) return std::move(reduced).value();
  }
  // A page that is already narrow, or one whose resampling failed, is copied unturned, so the
  // result owns its pixels either way.
  return imageproc::rotate_quarter(gray, imageproc::QuarterTurns::None);
}

}  // namespace

Result<std::vector<Word>> EngineRecognizer::recognize(std::span<const uint8_t> pixels, uint32_t width,
                                                      uint32_t height) const {
  return core::recognize(*engine_, pixels, width, height);
}

Result<uint8_t> detect_orientation(const imageproc::ImageView8& gray, const TextRecognizer& recognizer) {
  const imageproc::Image8 reduced = reduced_copy(gray);
  size_t best_count = 0;
  uint8_t best_turns = 0;
  for (uint8_t k = 0; k < 4; ++k) {
    imageproc::Image8 turned;
    // Turn 0 reads the reduced copy itself, sparing a copy.
    const imageproc::Image8* candidate = &reduced;
    if (k != 0) {
      turned = turn_gray(reduced.view(), k);
      candidate = &turned;
    }
    // Each read takes the candidate's unpadded pixels with its own dimensions, which swap for
    // turns 1 and 3.
    auto words = recognizer.recognize(candidate->pixels, candidate->width, candidate->height);
    if (!words) return support::err(std::move(words).error());
    size_t count = 0;
    for (const Word& w : *words) count += trimmed_length(w.text);
    if (count > best_count) {
      best_count = count;
      best_turns = k;
    }
  }
  return best_turns;
}

}  // namespace core
