/*
 * Turns each kind of Error into its fixed English message and hands out the operating-system error
 * of an `Io` error as its cause. message() visits the variant with one generic lambda. An
 * if-constexpr chain in it picks a branch by the alternative's exact decayed type, so each kind is
 * matched at compile time. searched_text formats the folders listed in a ModelNotFound.
 */
#include "core/error.h"

#include <type_traits>

namespace core {

namespace {

// Joins the folders with ", " in the given order: {"/a", "/b"} gives "/a, /b". An empty list gives
// a sentence saying that no model folder is configured, not an empty string.
std::string searched_text(const std::vector<std::filesystem::path>& searched) {
  if (searched.empty()) return "nowhere \u2014 no model directory is configured";
  std::string out;
  for (std::size_t i = 0; i < searched.size(); ++i) {
    if (i > 0) out += ", ";
    out += support::path_text(searched[i]);
  }
  return out;
}

}  // namespace

// The errno value is wrapped in support::OsError, which cause() later exposes.
Error Error::io(std::filesystem::path path, int errnum) {
  return Error(Io{std::move(path), support::OsError(errnum)});
}

std::string Error::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // Each branch compares the decayed type of the visited alternative, so a const reference
        // to any kind matches its record type.
        if constexpr (std::is_same_v<T, UnsupportedInput>) {
          return "unsupported input `" + support::path_text(e.path) + "`: " + e.reason;
        } else if constexpr (std::is_same_v<T, ModelNotFound>) {
          return "OCR model not found (looked in: " + searched_text(e.searched) + ")";
        } else if constexpr (std::is_same_v<T, ModelFetch>) {
          return "cannot download the OCR model from " + e.url + ": " + e.reason;
        } else if constexpr (std::is_same_v<T, ModelChecksum>) {
          return "`" + e.file + "` does not match its expected checksum (expected " + e.expected + ", got " +
                 e.actual + ")";
        } else if constexpr (std::is_same_v<T, ModelLoad>) {
          return "cannot load the OCR model `" + support::path_text(e.path) + "`: " + e.reason;
        } else if constexpr (std::is_same_v<T, Ocr>) {
          return "OCR failed: " + e.message;
        } else if constexpr (std::is_same_v<T, NothingToRecognize>) {
          return "nothing to recognize: " + e.message;
        } else if constexpr (std::is_same_v<T, PdfWrite>) {
          return "cannot build the searchable PDF: " + e.message;
        } else if constexpr (std::is_same_v<T, InvalidPageRange>) {
          return "invalid page range `" + e.text + "` (expected e.g. `3`, `1-10`, `2-`)";
        } else if constexpr (std::is_same_v<T, InvalidRotation>) {
          return "invalid rotation `" + e.text + "` (expected `auto`, `0`, `90`, `180` or `270`)";
        } else if constexpr (std::is_same_v<T, UnsupportedLang>) {
          return "unsupported language `" + e.text + "` (v0.1 recognizes `latin` only)";
        } else {
          // Every other alternative has its own branch above, so only `Io` may reach here. If a
          // new kind is added without a branch, this assert stops the build.
          static_assert(std::is_same_v<T, Io>);
          // The OS error is left out of the message; it is reached through cause() instead.
          return "cannot access `" + support::path_text(e.path) + "`";
        }
      },
      value_);
}

// The returned pointer points into value_, so it is valid only while this Error lives.
const support::ErrorValue* Error::cause() const {
  if (const Io* io = std::get_if<Io>(&value_)) return &io->source;
  return nullptr;
}

}  // namespace core
