/*
 * Classifies a file by its leading bytes. sniff_input reads up to SNIFF_BYTES from the start of
 * the file and passes what it got to sniff_bytes, which first looks for the PDF marker and
 * otherwise walks the signature table. A table entry with a format yields an image kind; one
 * without a format is refused by its word, and bytes that match nothing are refused too, both
 * messages ending with the list of formats read.
 */
#include "core/source/sniff.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <cerrno>
#include <string>
#include <string_view>

namespace core {

namespace {

constexpr std::string_view kReadsWhat = " (v0.1 reads PDF, PNG, JPEG and TIFF)";

// One signature; `mask` covers the first bytes, the rest compare plainly.
struct Signature {
  std::string_view bytes;
  std::string_view mask;
  std::string_view word;  // the extension word of a refused format
  // Empty for formats listed only so they can be refused by name.
  std::optional<RasterFormat> format;
};

using namespace std::string_view_literals;

// In order: the first match decides.
constexpr std::array kSignatures = {
    Signature{"\x89PNG\r\n\x1a\n"sv, ""sv, "png"sv, RasterFormat::Png},
    Signature{"\xff\xd8\xff"sv, ""sv, "jpg"sv, RasterFormat::Jpeg},
    Signature{"GIF89a"sv, ""sv, "gif"sv, std::nullopt},
    Signature{"GIF87a"sv, ""sv, "gif"sv, std::nullopt},
    Signature{"RIFF\0\0\0\0WEBP"sv, "\xff\xff\xff\xff\0\0\0\0"sv, "webp"sv, std::nullopt},
    Signature{"MM\x00\x2a"sv, ""sv, "tiff"sv, RasterFormat::Tiff},
    Signature{"II\x2a\x00"sv, ""sv, "tiff"sv, RasterFormat::Tiff},
    Signature{"DDS "sv, ""sv, "dds"sv, std::nullopt},
    Signature{"BM"sv, ""sv, "bmp"sv, std::nullopt},
    Signature{"\0\0\1\0"sv, ""sv, "ico"sv, std::nullopt},
    Signature{"#?RADIANCE"sv, ""sv, "hdr"sv, std::nullopt},
    Signature{"\0\0\0\0ftypavif"sv, "\xff\xff\0\0"sv, "avif"sv, std::nullopt},
    Signature{"\x76\x2f\x31\x01"sv, ""sv, "exr"sv, std::nullopt},
    Signature{"qoif"sv, ""sv, "qoi"sv, std::nullopt},
    Signature{"P1"sv, ""sv, "pbm"sv, std::nullopt},
    Signature{"P2"sv, ""sv, "pbm"sv, std::nullopt},
    Signature{"P3"sv, ""sv, "pbm"sv, std::nullopt},
    Signature{"P4"sv, ""sv, "pbm"sv, std::nullopt},
    Signature{"P5"sv, ""sv, "pbm"sv, std::nullopt},
    Signature{"P6"sv, ""sv, "pbm"sv, std::nullopt},
    Signature{"P7"sv, ""sv, "pbm"sv, std::nullopt},
    Signature{"farbfeld"sv, ""sv, "ff"sv, std::nullopt},
};

// A head shorter than the signature never matches, so an empty file ends as unrecognized.
// Positions past the end of `mask` compare exactly; a zero mask byte lets any head byte match
// where the signature byte is zero.
bool matches(const Signature& sig, std::span<const std::uint8_t> head) {
  if (head.size() < sig.bytes.size()) return false;
  for (std::size_t i = 0; i < sig.bytes.size(); ++i) {
    const std::uint8_t mask = i < sig.mask.size() ? std::uint8_t(sig.mask[i]) : 0xff;
    if ((head[i] & mask) != std::uint8_t(sig.bytes[i])) return false;
  }
  return true;
}

// Searches the whole head, so a marker at offset 500 of a 1024-byte head still makes a PDF.
bool contains_pdf_marker(std::span<const std::uint8_t> head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  return text.find("%PDF-") != std::string_view::npos;
}

}  // namespace

Result<InputKind> sniff_bytes(std::span<const std::uint8_t> head, const std::filesystem::path& path) {
  // Checked before any signature, so the PDF marker wins over an image signature in the same
  // bytes.
  if (contains_pdf_marker(head)) return InputKind::pdf();
  for (const Signature& sig : kSignatures) {
    if (!matches(sig, head)) continue;
    if (sig.format) return InputKind::image(*sig.format);
    return support::err(Error::UnsupportedInput{
        path, std::string(sig.word) + " images are not supported yet" + std::string(kReadsWhat)});
  }
  return support::err(Error::UnsupportedInput{path, "unrecognized file signature" + std::string(kReadsWhat)});
}

Result<InputKind> sniff_input(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::err(Error::io(path, errno));
  std::array<std::uint8_t, SNIFF_BYTES> head{};
  std::size_t have = 0;
  // Stops at SNIFF_BYTES or end of file; short reads just continue, and EINTR is retried.
  while (have < head.size()) {
    const ssize_t n = ::read(fd, head.data() + have, head.size() - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      const int errnum = errno;
      ::close(fd);
      return support::err(Error::io(path, errnum));
    }
    have += std::size_t(n);
  }
  ::close(fd);
  // Only the bytes read are classified, never the zeroed rest of `head`.
  return sniff_bytes(std::span(head.data(), have), path);
}

}  // namespace core
