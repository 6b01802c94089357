/*
 * Checks that each Error alternative reports its Kind and its exact message, and that the Kind's
 * number equals the index of its alternative in value(). Paths that are not valid UTF-8 must show
 * with U+FFFD replacement characters. Only an Io error carries a cause, the OS error text, and
 * that cause survives conversion to an ErrorChain and copying of the chain.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Error, EveryKindHasItsMessageAndNumber) {
  struct Case {
    Error error;
    Error::Kind kind;
    std::string message;
  } cases[] = {
      {Error::UnsupportedInput{"scan.bmp", "not a PDF, PNG, JPEG or TIFF file"},
       Error::Kind::UnsupportedInput, "unsupported input `scan.bmp`: not a PDF, PNG, JPEG or TIFF file"},
      {Error::ModelNotFound{{}}, Error::Kind::ModelNotFound,
       "OCR model not found (looked in: nowhere \u2014 no model directory is configured)"},
      {Error::ModelNotFound{{"a", "b"}}, Error::Kind::ModelNotFound, "OCR model not found (looked in: a, b)"},
      {Error::ModelFetch{"https://example.invalid/m", "timed out"}, Error::Kind::ModelFetch,
       "cannot download the OCR model from https://example.invalid/m: timed out"},
      {Error::ModelChecksum{"det.mdlx", "ab12", "cd34"}, Error::Kind::ModelChecksum,
       "`det.mdlx` does not match its expected checksum (expected ab12, got cd34)"},
      {Error::ModelLoad{"<embedded>", "bad header"}, Error::Kind::ModelLoad,
       "cannot load the OCR model `<embedded>`: bad header"},
      {Error::Ocr{"Recognition model not loaded"}, Error::Kind::Ocr,
       "OCR failed: Recognition model not loaded"},
      {Error::NothingToRecognize{"no pages"}, Error::Kind::NothingToRecognize,
       "nothing to recognize: no pages"},
      {Error::PdfWrite{"image too large"}, Error::Kind::PdfWrite,
       "cannot build the searchable PDF: image too large"},
      {Error::InvalidPageRange{" 0 "}, Error::Kind::InvalidPageRange,
       "invalid page range ` 0 ` (expected e.g. `3`, `1-10`, `2-`)"},
      {Error::InvalidRotation{"45"}, Error::Kind::InvalidRotation,
       "invalid rotation `45` (expected `auto`, `0`, `90`, `180` or `270`)"},
      {Error::UnsupportedLang{"en"}, Error::Kind::UnsupportedLang,
       "unsupported language `en` (v0.1 recognizes `latin` only)"},
      {Error::io("in/a.pdf", ENOENT), Error::Kind::Io, "cannot access `in/a.pdf`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    // Kind numbers are tied to the order of the alternatives in value(), so reordering either one
    // fails here.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), c.error.value().index());
    EXPECT_EQ(c.error.message(), c.message);
    // Every other kind has no cause; Io's cause is checked in its own test below.
    if (c.kind != Error::Kind::Io) {
      EXPECT_EQ(c.error.cause(), nullptr) << c.message;
    }
  }
  // Pins Io's number at 11, so adding or reordering kinds before it is caught.
  EXPECT_EQ(static_cast<int>(Error::Kind::Io), 11);
}

TEST(Error, PathsShowAsLossyText) {
  // \xFF cannot appear anywhere in UTF-8, so it shows as a single U+FFFD.
  const Error e = Error::UnsupportedInput{std::filesystem::path("bad\xFFname.gif"), "GIF"};
  EXPECT_EQ(e.message(), "unsupported input `bad\uFFFDname.gif`: GIF");
  // \xC3 starts a two-byte sequence that never finishes; the second path shows unchanged.
  const Error m = Error::ModelNotFound{{std::filesystem::path("m\xC3"), "/opt/m"}};
  EXPECT_EQ(m.message(), "OCR model not found (looked in: m\uFFFD, /opt/m)");
}

TEST(Error, IoCarriesItsOsErrorAsCauseThroughTheChain) {
  const Error e = Error::io("missing.pdf", ENOENT);
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), std::string(std::strerror(ENOENT)) + " (os error 2)");
  // The OS text sits only in the cause, never in the top message.
  EXPECT_EQ(e.message().find("os error"), std::string::npos);

  support::ErrorChain chain = e;
  EXPECT_EQ(chain.message(), "cannot access `missing.pdf`");
  EXPECT_EQ(chain.causes(), (std::vector<std::string>{e.cause()->message()}));
  const support::ErrorChain copy = chain;
  // find<Error> recovers the typed error from the copied chain, with the errno of its Io source
  // intact.
  const Error* found = copy.find<Error>();
  ASSERT_NE(found, nullptr);
  ASSERT_NE(found->get_if<Error::Io>(), nullptr);
  EXPECT_EQ(found->get_if<Error::Io>()->source.errnum(), ENOENT);
  // The copy owns its own cause.
  EXPECT_NE(found->cause(), e.cause());
}

}  // namespace
}  // namespace core
