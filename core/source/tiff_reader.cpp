// libtiff reads through our own buffered file procedures, and its warnings
// and errors go to per-file handlers that keep the last message, so
// nothing is printed and every failure can say what went wrong.
#include "core/source/tiff_reader.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/source/image_decoders.h"

namespace core {

namespace {
// What the library last complained about, for this one file.
struct TiffMessages {
  // on_error sets this and error_or returns it. Callers clear it before an operation so that a
  // message from an earlier call is not reported as this one's cause.
  std::string last_error;
  // A codec warned that its data ended before the block did; it fills the
  // rest with made-up samples.
  bool ended_early = false;
};
}  // namespace

// Owns the stdio stream and the libtiff handle. messages lives here so that its address, handed to
// libtiff as the handlers' user data, stays fixed when a TiffDecoder moves: only the unique_ptr
// moves.
struct TiffDecoder::Impl {
  std::FILE* file = nullptr;
  TIFF* tiff = nullptr;
  TiffMessages messages;

  // Once tiff exists, the stream belongs to it, because TIFFClose reaches close_proc. Closing file
  // here as well would close it twice.
  ~Impl() {
    if (tiff != nullptr)
      TIFFClose(tiff);  // also closes `file` through close_proc
    else if (file != nullptr)
      std::fclose(file);
  }

  // libtiff's own message is preferred; the fallback covers only failures the library did not
  // report through on_error.
  std::string error_or(const char* fallback) const {
    return messages.last_error.empty() ? std::string(fallback) : messages.last_error;
  }
};

namespace {

std::FILE* file_of(thandle_t handle) { return static_cast<std::FILE*>(handle); }

// fread's count is returned as is, so a read at end of file reports fewer bytes than were asked
// for.
tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  return tmsize_t(std::fread(buf, 1, std::size_t(size), file_of(h)));
}
// Reporting zero bytes written makes any write attempt fail; the stream is opened for reading
// only.
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }  // inputs are never written
// On a failed seek, -1 is returned as libtiff expects; otherwise the result is the new absolute
// offset, taken from ftello after fseeko.
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  if (fseeko(file_of(h), off_t(off), whence) != 0) return toff_t(-1);
  return toff_t(ftello(file_of(h)));
}
int close_proc(thandle_t h) { return std::fclose(file_of(h)); }
// If fstat fails, the file's size is reported as 0.
toff_t size_proc(thandle_t h) {
  struct stat st {};
  if (fstat(fileno(file_of(h)), &st) != 0) return 0;
  return toff_t(st.st_size);
}
// Declining to map makes libtiff read everything through read_proc, in line with the m flag given
// at open.
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// The message is formatted into 512 bytes, and vsnprintf cuts longer text. A non-empty module name
// is prefixed, as in "module: text". Returning 1 marks the message as handled, so it is not
// printed.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  static_cast<TiffMessages*>(user)->last_error =
      (module != nullptr && *module != '\0') ? std::string(module) + ": " + text : std::string(text);
  return 1;
}
// Every other warning is dropped. Only the text "Premature end" is looked for, and it sets
// ended_early for read_samples8 to check after each block.
int on_warning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (std::strstr(text, "Premature end") != nullptr) static_cast<TiffMessages*>(user)->ended_early = true;
  return 1;
}

}  // namespace

// kNames is indexed by the Layout value, so its order must match the enum's. For example, RGB with
// 16 bits gives "RGB(16)". Multiband is built separately because it also shows the sample count.
std::string TiffColorType::text() const {
  static constexpr const char* kNames[] = {"Gray", "RGB",   "Palette", "GrayA",    "RGBA",
                                           "CMYK", "CMYKA", "YCbCr",   "Multiband"};
  if (layout == Layout::Multiband) {
    return "Multiband(" + std::to_string(bits) + " bits, " + std::to_string(samples) + " samples)";
  }
  return std::string(kNames[int(layout)]) + "(" + std::to_string(bits) + ")";
}

// Each failure path returns while impl still owns the stream, so Impl's destructor closes it.
support::Result<TiffDecoder, TiffDecoder::OpenError> TiffDecoder::open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  // The e in the mode is the glibc flag for close-on-exec.
  impl->file = std::fopen(path.c_str(), "rbe");
  if (impl->file == nullptr) return support::err(OpenError{errno, {}});
  struct stat st {};
  // Opening a directory for reading can succeed. This check reports it as EISDIR up front rather
  // than as a later read failure.
  if (fstat(fileno(impl->file), &st) == 0 && S_ISDIR(st.st_mode)) return support::err(OpenError{EISDIR, {}});
  // Full buffering with an 8,192-byte buffer batches libtiff's many small reads and seeks.
  std::setvbuf(impl->file, nullptr, _IOFBF, 8192);

  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &impl->messages);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &impl->messages);
  // Caps every single allocation libtiff makes at the same limit the decoded samples must respect.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(MAX_DECODED_BYTES));
  // "m": no memory mapping; "h": read the header only, directories as asked.
  impl->tiff = TIFFClientOpenExt(path.c_str(), "rm", impl->file, read_proc, write_proc, seek_proc, close_proc,
                                 size_proc, map_proc, unmap_proc, opts);
  TIFFOpenOptionsFree(opts);
  if (impl->tiff == nullptr) {
    // An io of 0 marks this as a library failure rather than an OS error.
    return support::err(OpenError{0, impl->error_or("cannot read the TIFF header")});
  }
  TiffDecoder decoder;
  decoder.impl_ = std::move(impl);
  return decoder;
}

TiffDecoder::TiffDecoder() = default;
TiffDecoder::~TiffDecoder() = default;
TiffDecoder::TiffDecoder(TiffDecoder&&) noexcept = default;
TiffDecoder& TiffDecoder::operator=(TiffDecoder&&) noexcept = default;

// TIFFReadDirectory returns 1 only when the next directory in the chain was read. The earlier
// message is cleared first so that only this step's complaint is reported.
support::Result<void, std::string> TiffDecoder::next_image() {
  impl_->messages.last_error.clear();
  if (TIFFReadDirectory(impl_->tiff) == 1) return support::ok;
  return support::err(impl_->error_or("no further image in the TIFF file"));
}

// TIFFGetField leaves w untouched when the tag is absent, so a missing width reads as 0; height
// works the same way.
std::uint32_t TiffDecoder::width() const {
  std::uint32_t w = 0;
  TIFFGetField(impl_->tiff, TIFFTAG_IMAGEWIDTH, &w);
  return w;
}

std::uint32_t TiffDecoder::height() const {
  std::uint32_t h = 0;
  TIFFGetField(impl_->tiff, TIFFTAG_IMAGELENGTH, &h);
  return h;
}

support::Result<TiffColorType, std::string> TiffDecoder::color_type() const {
  TIFF* t = impl_->tiff;
  // These starting values stay only where TIFFGetFieldDefaulted finds neither the tag nor a
  // default for it.
  std::uint16_t photometric = 0, bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, compression = 1;
  // Photometric has no default, so its absence is an error rather than a guess.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
    return support::err(std::string("the TIFF image has no PhotometricInterpretation"));
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);

  using L = TiffColorType::Layout;
  TiffColorType type;
  type.bits = bits;
  type.samples = samples;
  type.sample = format == SAMPLEFORMAT_UINT     ? TiffColorType::Sample::Unsigned
                : format == SAMPLEFORMAT_INT    ? TiffColorType::Sample::Signed
                : format == SAMPLEFORMAT_IEEEFP ? TiffColorType::Sample::Float
                                                : TiffColorType::Sample::Other;
  // Any photometric and sample count not matched below stays Multiband, for example RGB with 5
  // samples or MinIsBlack with 3.
  type.layout = L::Multiband;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (samples == 1) type.layout = L::Gray;
      if (samples == 2) type.layout = L::GrayA;
      break;
    case PHOTOMETRIC_RGB:
      if (samples == 3) type.layout = L::RGB;
      if (samples == 4) type.layout = L::RGBA;
      break;
    case PHOTOMETRIC_PALETTE:
      if (samples == 1) type.layout = L::Palette;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (samples == 4) type.layout = L::CMYK;
      if (samples == 5) type.layout = L::CMYKA;
      break;
    case PHOTOMETRIC_YCBCR:
      // JPEG-compressed YCbCr is read back as RGB by the codec.
      if (samples == 3) type.layout = compression == COMPRESSION_JPEG ? L::RGB : L::YCbCr;
      break;
    default: break;
  }
  return type;
}

// Reads the image block by block into one interleaved 8-bit buffer. It stops early, returning only
// the complete rows, as soon as a block is short.
support::Result<std::vector<std::uint8_t>, std::string> TiffDecoder::read_samples8() {
  TIFF* t = impl_->tiff;
  impl_->messages.last_error.clear();
  const std::uint32_t w = width(), h = height();
  std::uint16_t samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, compression = 1;
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  // The count is checked before anything is allocated. It also bounds a pixel at 4 bytes, as
  // read_samples8 assumes one byte per sample.
  if (samples < 1 || samples > 4) return support::err(std::string("unexpected TIFF sample count"));
  // decoded_size_problem gives a non-empty reason when w by h by samples is too large, and then
  // the output is never allocated.
  if (std::string why = decoded_size_problem(w, h, samples); !why.empty()) return support::err(why);
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG)
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  // One byte per sample: a 100-pixel RGB row is 300 bytes.
  const std::size_t row_bytes = std::size_t(w) * samples;
  std::vector<std::uint8_t> out(row_bytes * h);
  // Separate planes with a single sample are laid out exactly like contiguous data, so they take
  // the contiguous path.
  const bool planes = planar == PLANARCONFIG_SEPARATE && samples > 1;
  // For separate RGB there are three passes. Each block holds one byte per pixel (unit 1), and
  // each byte goes to every third output byte (step 3). Contiguous RGB takes one pass with unit 3
  // and copies rows whole.
  const std::uint16_t plane_count = planes ? samples : 1;
  const std::size_t step = planes ? samples : 1;  // output stride between a plane's samples
  const std::size_t unit = planes ? 1 : samples;  // samples per pixel within one block

  // Blocks are strips (full width) or tiles; each is decoded into `block`
  // and copied to its place, clipped at the image's right and bottom edge.
  std::uint32_t block_w = w, block_h = 0;
  const bool tiled = TIFFIsTiled(t) != 0;
  if (tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &block_w);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &block_h);
  } else {
    // The default RowsPerStrip can exceed the height, so it is clamped; a single strip then covers
    // the whole image.
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &block_h);
    if (block_h > h) block_h = h;
  }
  // A zero size would keep x0 or y0 from advancing, and the loops below would never end.
  if (block_w == 0 || block_h == 0) return support::err(std::string("bad TIFF strip or tile size"));
  const tmsize_t block_size = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  const std::uint64_t block_need = std::uint64_t(block_w) * block_h * unit;
  // The decode buffer must hold a whole block at one byte per sample. A smaller size from libtiff
  // means the tags and the data disagree.
  if (block_size <= 0 || std::uint64_t(block_size) < block_need || block_need > MAX_DECODED_BYTES)
    return support::err(impl_->error_or("bad TIFF strip or tile size"));
  // One buffer is reused for every block.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(block_size));

  // Planes are the outer loop, so plane 0 fills the whole image before plane 1 begins.
  for (std::uint16_t plane = 0; plane < plane_count; ++plane) {
    for (std::uint32_t y0 = 0; y0 < h; y0 += block_h) {
      for (std::uint32_t x0 = 0; x0 < w; x0 += block_w) {
        const std::uint32_t index =
            tiled ? TIFFComputeTile(t, x0, y0, 0, plane) : TIFFComputeStrip(t, y0, plane);
        // Blocks are clipped at the edges. With a height of 100 and 64-row blocks, the block at y0
        // 0 gives 64 rows and the one at y0 64 gives 36.
        const std::uint32_t rows = std::min(block_h, h - y0);
        // In that example the last strip needs only 36 rows of data, while a tile still needs all
        // 64 because it is stored whole.
        const std::uint32_t cols = std::min(block_w, w - x0);
        // A strip holds only its own rows; a tile is always whole.
        const std::uint64_t need = std::uint64_t(tiled ? block_h : rows) * block_w * unit;
        // On a short block only the rows above it that every plane has
        // reached are kept.
        const std::size_t complete_rows = planes && plane + 1 < plane_count ? 0 : y0;
        // Unencoded data shorter than its rows would be read on from the
        // bytes that follow it in the file.
        if (compression == COMPRESSION_NONE && TIFFGetStrileByteCount(t, index) < need) {
          // Only uncompressed data is checked this way. A stored count shorter than need would
          // otherwise let libtiff read on past the block into the file's following bytes.
          out.resize(complete_rows * row_bytes);
          return out;
        }
        // The flag is reset per block so that a warning from an earlier block cannot cut this one
        // short.
        impl_->messages.ended_early = false;
        const tmsize_t got = tiled ? TIFFReadEncodedTile(t, index, block.data(), block_size)
                                   : TIFFReadEncodedStrip(t, index, block.data(), block_size);
        // A negative count is a decode error; a short but non-negative result is handled by the
        // truncation check instead.
        if (got < 0) return support::err(impl_->error_or("cannot decode the TIFF image data"));
        if (std::uint64_t(got) < need || impl_->messages.ended_early) {
          // With separate planes, no row has all its samples before the last plane, so 0 rows are
          // kept. In the last plane, or with contiguous data, the y0 rows above this block are
          // complete.
          out.resize(complete_rows * row_bytes);
          return out;
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
          // Source rows are block_w wide even where cols is clipped, so the stride is block_w
          // times unit.
          const std::uint8_t* src = block.data() + std::size_t(r) * block_w * unit;
          std::uint8_t* dst = out.data() + std::size_t(y0 + r) * row_bytes + std::size_t(x0) * samples;
          if (!planes) {
            std::memcpy(dst, src, std::size_t(cols) * samples);
          } else {
            // Interleaving: sample c of this plane lands at c*samples + plane within the row.
            for (std::uint32_t c = 0; c < cols; ++c) dst[c * step + plane] = src[c];
          }
        }
      }
    }
  }
  // i steps by samples, so only the first sample of each pixel, the grey, is inverted: 0 becomes
  // 255, and GrayA's alpha stays as it is.
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    // White is zero in the file; grey here has black at zero. Alpha stays.
    for (std::size_t i = 0; i < out.size(); i += samples) out[i] = std::uint8_t(255 - out[i]);
  }
  return out;
}

}  // namespace core
