// What an OcrEngine is built from: EngineParams and the built-in alphabet.
//
// Kept apart from engine.h so that the detection and recognition headers
// can name these without including the engine. Labels are the class
// indices of the recognition network: 0 is the CTC blank and k >= 1 the
// k-th character (Unicode scalar value) of the alphabet. Plain values,
// except that EngineParams owns its two runners and is move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/decode_mode.h"
#include "lumo/model_runner.h"

namespace lumo {

// 96 ASCII characters: space, digits, punctuation, "E", "A".."Z", "a".."z".
// "E" is there twice (labels 44 and 49); the network has 97 classes.
inline constexpr std::string_view DEFAULT_ALPHABET =
    " 0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~E"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The argument of OcrEngine::create. A model is given as its runner (null:
// absent); see GraphRunner for wrapping a loaded model.
struct EngineParams {
  std::unique_ptr<ModelRunner> detection_model;
  std::unique_ptr<ModelRunner> recognition_model;
  std::optional<std::string> alphabet;       // absent: DEFAULT_ALPHABET
  std::optional<std::string> allowed_chars;  // absent: every character allowed
  CtcDecodeMode decode_mode = CtcDecodeMode::greedy();
  bool debug = false;
};

// The labels (alphabet position + 1, in alphabet order) whose character
// does not occur in `allowed_chars`; a character repeated in the alphabet
// is tested at each position. Both texts are UTF-8; invalid sequences
// count as U+FFFD.
std::vector<std::size_t> excluded_labels_for(std::string_view alphabet, std::string_view allowed_chars);

// The number of characters (Unicode scalar values) of a UTF-8 text, the
// count the recognition network's classes are checked against (plus one).
std::size_t alphabet_size(std::string_view alphabet);

}  // namespace lumo
