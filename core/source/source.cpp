/*
 * Opens an input file as a Source. open_source sniffs the kind, then takes the PDF or raster path;
 * a PDF is read whole into one shared buffer given to both the object-model parse and the
 * renderer, while a raster file only records path, format and page count. Source holds a variant
 * whose index 0 is the PDF and index 1 the raster, and its accessors pick by that index.
 */
#include "core/source/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace core {

namespace {

// The whole file, or the errno value of the failing call.
support::Result<std::vector<std::uint8_t>, int> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::err(errno);
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  // Reserving avoids regrowth for regular files; pipes and zero-size files grow chunk by chunk,
  // and reading always runs to end of file.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(std::size_t(st.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close can change errno.
      const int errnum = errno;
      ::close(fd);
      return support::err(errnum);
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return bytes;
}

Error unsupported(const std::filesystem::path& path, std::string reason) {
  return Error(Error::UnsupportedInput{path, std::move(reason)});
}

}  // namespace

PdfSource* Source::pdf() {
  auto* p = std::get_if<0>(&value_);
  return p ? p->get() : nullptr;
}
const PdfSource* Source::pdf() const {
  auto* p = std::get_if<0>(&value_);
  return p ? p->get() : nullptr;
}
RasterSource* Source::raster() { return std::get_if<1>(&value_); }
const RasterSource* Source::raster() const { return std::get_if<1>(&value_); }

std::uint32_t Source::page_count() const {
  if (const PdfSource* p = pdf()) return std::uint32_t(p->page_ids.size());
  // The variant always holds one alternative, so a non-PDF source has a raster.
  return raster()->page_count;
}

Result<Source> open_source(const std::filesystem::path& path) {
  const InputKind kind = SUPPORT_TRY(sniff_input(path));
  if (kind.is_pdf()) return Source(SUPPORT_TRY(open_pdf(path)));
  return Source(SUPPORT_TRY(open_raster(path, kind.format)));
}

Result<std::unique_ptr<PdfSource>> open_pdf(const std::filesystem::path& path) {
  auto read = read_whole_file(path);
  if (!read) return support::err(Error::io(path, read.error()));
  // Both parses borrow one buffer; the renderer's keeps it alive.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(read).value());

  // The object model parses first, so a file both parsers reject reports its message.
  auto doc = PdfDocument::load(bytes);
  if (!doc) return support::err(unsupported(path, doc.error()));
  auto render_doc = PdfRenderer::open(bytes);
  if (!render_doc) return support::err(unsupported(path, render_doc.error()));
  auto pages = doc->page_ids();
  if (!pages) return support::err(unsupported(path, pages.error()));
  // Refused here, so every PdfSource has at least one page id.
  if (pages->empty()) return support::err(unsupported(path, "the PDF has no pages"));

  auto source = std::make_unique<PdfSource>();
  source->path = path;
  source->doc = std::move(doc).value();
  source->render_doc = std::move(render_doc).value();
  source->page_ids = std::move(pages).value();
  return source;
}

Result<TiffDecoder> open_tiff(const std::filesystem::path& path) {
  auto decoder = TiffDecoder::open(path);
  if (!decoder) {
    const TiffDecoder::OpenError& e = decoder.error();
    // A nonzero errno means the file could not be read and becomes Error::Io; otherwise the
    // content is refused.
    if (e.io != 0) return support::err(Error::io(path, e.io));
    return support::err(unsupported(path, e.message));
  }
  return std::move(decoder).value();
}

Result<RasterSource> open_raster(const std::filesystem::path& path, RasterFormat format) {
  // The count starts at 1 for the image the decoder opens on; PNG and JPEG keep it.
  RasterSource source{path, 1, format};
  if (format != RasterFormat::Tiff) return source;
  TiffDecoder decoder = SUPPORT_TRY(open_tiff(path));
  // A damaged later directory ends the count like the end of the chain.
  while (decoder.next_image()) ++source.page_count;
  // Two TIFF images give 2: one for the first, one for the single step that succeeds before
  // next_image fails.
  return source;
}

}  // namespace core
