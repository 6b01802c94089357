// ocr-pages OUTDIR IMAGE...: the engine's whole recognition on page images
// with the built-in networks, for scoring against a corpus.
//
// The networks are loaded once; each PNG or JPEG page is decoded to grey,
// prepared, detected, split into lines and recognised, and its words (the
// lines split at spaces, a word's box the union of its characters' boxes)
// go to OUTDIR/STEM.words.json as [{"text": ..., "box": [x0, y0, x1, y1]}]
// in image pixels. Standard output gets "STEM SECONDS" per page and
// "total SECONDS" (the pages' sum, loading excluded); errors go to
// standard error with exit status 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/grey_image.h"
#include "core/model_source.h"
#include "lumo/engine.h"
#include "models/embedded_models.h"
#include "support/text.h"

namespace {

using support::ErrorChain;
using support::Expected;

struct Word {
  // UTF-32 text, one element per recognised character.
  std::u32string text;
  // Union of the characters' rectangles, in image pixels.
  imageproc::PixelRect box;
};

// The built-in pair as the product loads it, whatever SCANLET_MODEL_DIR says.
Expected<lumo::OcrEngine> make_engine() {
  // Always uses the embedded network bytes. The load error's message is rewrapped as an
  // ErrorChain.
  auto engine = core::load_engine(core::ModelSource(core::ModelSource::Embedded{
      scanlet::models::detection_model_bytes(), scanlet::models::recognition_model_bytes()}));
  if (!engine) return support::err(ErrorChain::msg(engine.error().message()));
  return std::move(engine).value();
}

// Words of one line: runs of non-space characters.
void split_words(const lumo::RecognizedLine& line, std::vector<Word>& out) {
  // Holds the word being built. A space closes it, so runs of spaces and spaces at either end
  // yield no empty words. For example, "ab  cd" gives "ab" and "cd".
  std::optional<Word> word;
  for (const lumo::RecognizedChar& c : line.chars) {
    if (c.ch == U' ') {
      if (word) out.push_back(std::move(*word));
      word.reset();
      continue;
    }
    if (!word) {
      // The first character's rectangle starts the box, and later characters only widen it.
      word = Word{{}, c.rect};
    } else {
      word->box.left = std::min(word->box.left, c.rect.left);
      word->box.top = std::min(word->box.top, c.rect.top);
      word->box.right = std::max(word->box.right, c.rect.right);
      word->box.bottom = std::max(word->box.bottom, c.rect.bottom);
    }
    word->text.push_back(c.ch);
  }
  // Flushes the last word, since a line need not end in a space.
  if (word) out.push_back(std::move(*word));
}

void append_utf8(char32_t c, std::string& out) {
  // Values past U+10FFFF and surrogate code points cannot be encoded in UTF-8, so they become
  // U+FFFD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Two bytes for U+0080 to U+07FF. For example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
    // 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_json_string(const std::u32string& text, std::string& out) {
  out.push_back('"');
  for (char32_t c : text) {
    // Quote and backslash get a backslash prefix so the string stays valid JSON.
    if (c == U'"' || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      append_utf8(c, out);
    }
  }
  out.push_back('"');
}

std::string words_json(const std::vector<Word>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& w = words[i];
    // Every word after the first starts on its own line. An empty list gives "[]\n".
    out += i ? ",\n " : "";
    out += "{\"text\": ";
    append_json_string(w.text, out);
    out += ", \"box\": [" + std::to_string(w.box.left) + ", " + std::to_string(w.box.top) + ", " +
           std::to_string(w.box.right) + ", " + std::to_string(w.box.bottom) + "]}";
  }
  out += "]\n";
  return out;
}

Expected<std::vector<Word>> read_page(const lumo::OcrEngine& engine,
                                      const scanlet::testing::GreyImage& image) {
  auto input = lumo::ImageInput::from_bytes(image.pixels, image.width, image.height);
  if (!input) return support::err(ErrorChain::msg(input.error()));
  auto prepared = engine.prepare_image(*input);
  if (!prepared) return support::err(std::move(prepared).error());
  auto boxes = engine.detect_words(*prepared);
  if (!boxes) return support::err(std::move(boxes).error());
  // Line finding returns no error, unlike the other steps, which each end the page on failure.
  const std::vector<lumo::DetectedLine> lines = engine.find_lines(*boxes);
  auto recognized = engine.recognize_lines(*prepared, lines);
  if (!recognized) return support::err(std::move(recognized).error());
  std::vector<Word> words;
  for (const auto& line : *recognized) {
    // Lines that test false carry no recognition and add no words.
    if (line) split_words(*line, words);
  }
  return words;
}

Expected<void> write_file(const std::filesystem::path& path, const std::string& text) {
  // Truncates any earlier output for the same stem.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // The stream state is checked after close, so a failed open, write or close all report the same
  // error.
  if (!out) return support::err(ErrorChain::msg("cannot write " + support::path_text(path)));
  return support::ok;
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ocr-pages OUTDIR IMAGE...\n");
    return 1;
  }
  const std::filesystem::path outdir = argv[1];
  std::vector<std::filesystem::path> images(argv + 2, argv + argc);
  std::set<std::string> stems;
  for (const auto& p : images) {
    // Output names come only from stems, so a/p1.png and b/p1.jpg would both write p1.words.json.
    // Duplicates are refused before any work is done.
    if (!stems.insert(p.stem().string()).second) {
      std::fprintf(stderr, "ocr-pages: two images share the stem %s\n", support::path_text(p.stem()).c_str());
      return 1;
    }
  }
  std::error_code ec;
  // Existing directories are not an error. Failure is reported through ec rather than an
  // exception.
  std::filesystem::create_directories(outdir, ec);
  if (ec) {
    std::fprintf(stderr, "ocr-pages: cannot create %s: %s\n", support::path_text(outdir).c_str(),
                 ec.message().c_str());
    return 1;
  }
  // Loaded once, before the page timer starts, so loading is excluded from every page time and
  // from the total.
  auto engine = make_engine();
  if (!engine) {
    std::fprintf(stderr, "ocr-pages: %s\n", engine.error().joined().c_str());
    return 1;
  }
  double total = 0;
  for (const auto& path : images) {
    // The page time covers decoding, recognition and writing the JSON file.
    const auto start = std::chrono::steady_clock::now();
    auto image = scanlet::testing::read_grey_image(path);
    if (!image) {
      std::fprintf(stderr, "ocr-pages: %s\n", image.error().joined().c_str());
      return 1;
    }
    auto words = read_page(*engine, *image);
    if (!words) {
      std::fprintf(stderr, "ocr-pages: %s: %s\n", support::path_text(path).c_str(),
                   words.error().joined().c_str());
      return 1;
    }
    const std::filesystem::path out = outdir / (path.stem().string() + ".words.json");
    if (auto w = write_file(out, words_json(*words)); !w) {
      std::fprintf(stderr, "ocr-pages: %s\n", w.error().joined().c_str());
      return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += seconds;
    std::printf("%s %.3f\n", path.stem().string().c_str(), seconds);
    // Flushed per page so that progress shows even when standard output is a pipe.
    std::fflush(stdout);
  }
  std::printf("total %.3f\n", total);
  // Exits with 1 if the final flush or any earlier write to standard output failed, so lost output
  // does not pass as success.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
