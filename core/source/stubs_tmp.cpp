// Temporary bodies so the interfaces link; replaced file by file.
#include "core/source/image_decoders.h"
#include "core/source/pdf_document.h"
#include "core/source/pdf_image_stream.h"
#include "core/source/pdf_page_image.h"
#include "core/source/pdf_renderer.h"
#include "core/source/raster_page_image.h"
#include "core/source/tiff_reader.h"

namespace core {
// Each of these Impl types is empty, so objects built in this file carry no parsed, rendered or
// decoded state.
struct PdfObject::Impl {};
struct PdfDocument::Impl {};
struct PdfRenderer::Impl {};
struct TiffDecoder::Impl {};
// Parsing never yields an object: every input, empty or not, gives std::nullopt.
std::optional<PdfObject> PdfObject::parse(std::string_view) { return std::nullopt; }
PdfObject::PdfObject() = default;
PdfObject::~PdfObject() = default;
PdfObject::PdfObject(const PdfObject&) {}
PdfObject& PdfObject::operator=(const PdfObject&) { return *this; }
PdfObject::PdfObject(PdfObject&&) noexcept = default;
PdfObject& PdfObject::operator=(PdfObject&&) noexcept = default;
// With no Impl state, every object reports itself as Null and resolves to a copy of itself. The
// accessors below yield no scalar, name, item or key.
PdfObject::Type PdfObject::type() const { return Type::Null; }
PdfObject PdfObject::resolved() const { return *this; }
std::optional<bool> PdfObject::as_bool() const { return {}; }
std::optional<std::int64_t> PdfObject::as_integer() const { return {}; }
std::optional<double> PdfObject::as_real() const { return {}; }
std::optional<std::string> PdfObject::as_name() const { return {}; }
std::vector<PdfObject> PdfObject::items() const { return {}; }
std::optional<PdfObject> PdfObject::get(std::string_view) const { return {}; }
bool PdfObject::has(std::string_view) const { return false; }
// Both data accessors fail with the same error string; decoded_data does so whatever size limit is
// passed.
support::Result<std::vector<std::uint8_t>, std::string> PdfObject::raw_data() const { return support::err(std::string("todo")); }
support::Result<std::vector<std::uint8_t>, std::string> PdfObject::decoded_data(std::size_t) const { return support::err(std::string("todo")); }
// Loading fails for every buffer, so no PdfDocument is produced here. The document accessors below
// return empty successes rather than errors.
support::Result<PdfDocument, std::string> PdfDocument::load(std::shared_ptr<const std::vector<std::uint8_t>>) { return support::err(std::string("todo")); }
PdfDocument::PdfDocument() = default;
PdfDocument::~PdfDocument() = default;
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
// An empty but successful page list means a caller sees a document with zero pages, not a failure.
support::Result<std::vector<PdfObjectId>, std::string> PdfDocument::page_ids() const { return std::vector<PdfObjectId>{}; }
PdfObject PdfDocument::object(PdfObjectId) const { return {}; }
support::Result<std::vector<PdfOperator>, std::string> PdfDocument::page_operators(PdfObjectId) const { return std::vector<PdfOperator>{}; }
support::Result<std::vector<PdfObject>, std::string> PdfDocument::resource_dicts(PdfObjectId) const { return std::vector<PdfObject>{}; }
// Opening fails for every buffer with the message "Invalid". On a default-built renderer,
// page_count gives 0 and render fails with a default RenderFailure.
support::Result<PdfRenderer, std::string> PdfRenderer::open(std::shared_ptr<const std::vector<std::uint8_t>>) { return support::err(std::string("Invalid")); }
PdfRenderer::PdfRenderer() = default;
PdfRenderer::~PdfRenderer() = default;
PdfRenderer::PdfRenderer(PdfRenderer&&) noexcept = default;
PdfRenderer& PdfRenderer::operator=(PdfRenderer&&) noexcept = default;
std::uint32_t PdfRenderer::page_count() const { return 0; }
support::Result<RenderedPage, RenderFailure> PdfRenderer::render(std::uint32_t, float) const { return support::err(RenderFailure{}); }
// An empty optional leaves it unknown whether any page, at any index, has text.
std::optional<bool> PdfRenderer::has_text(std::uint32_t) const { return {}; }
// Every color type is named by an empty string.
std::string TiffColorType::text() const { return {}; }
// Opening fails with a default OpenError: io stays 0 and the message is empty, so the error reads
// as neither an OS error nor a library message.
support::Result<TiffDecoder, TiffDecoder::OpenError> TiffDecoder::open(const std::filesystem::path&) { return support::err(OpenError{}); }
TiffDecoder::TiffDecoder() = default;
TiffDecoder::~TiffDecoder() = default;
TiffDecoder::TiffDecoder(TiffDecoder&&) noexcept = default;
TiffDecoder& TiffDecoder::operator=(TiffDecoder&&) noexcept = default;
// Stepping and reading samples fail with the same error string; width and height read as 0.
support::Result<void, std::string> TiffDecoder::next_image() { return support::err(std::string("todo")); }
std::uint32_t TiffDecoder::width() const { return 0; }
std::uint32_t TiffDecoder::height() const { return 0; }
support::Result<TiffColorType, std::string> TiffDecoder::color_type() const { return support::err(std::string("todo")); }
support::Result<std::vector<std::uint8_t>, std::string> TiffDecoder::read_samples8() { return support::err(std::string("todo")); }
// Both page-image builders fail with UnsupportedInput naming the source's path, whatever numeric
// arguments and text policy are passed.
Result<PageImage> pdf_page_image(const PdfSource& s, std::uint32_t, std::uint32_t, TextPolicy) { return support::err(Error::UnsupportedInput{s.path, "todo"}); }
// The pixels are left as they are.
void unpremultiply_rgba(std::span<std::uint8_t>) {}
Result<PageImage> raster_page_image(const RasterSource& s, std::uint32_t) { return support::err(Error::UnsupportedInput{s.path, "todo"}); }
// The image comes back unchanged, alpha included.
imageproc::DecodedImage flatten_alpha(imageproc::DecodedImage image) { return image; }
}  // namespace core
