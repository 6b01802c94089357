// Writes the input-side fuzz target's seeds into a folder: small PDFs,
// PNGs, JPEGs and TIFFs made with the test fixtures.
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/source_fixtures.h"

namespace {

using core::test::Bytes;

// Writes the bytes verbatim in binary mode; std::ofstream truncates any file already there.
void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// One page drawing `content` with one XObject /Im0 and the font /F1.
Bytes pdf_with(const std::string& xobject_dict, const Bytes& xobject_data, const std::string& content,
               const std::string& page_entries = "/MediaBox [0 0 72 72]") {
  core::test::OnePage doc;
  // The font object goes into the resources even when the content draws no text.
  const int image = doc.pdf.add_stream(xobject_dict, xobject_data);
  const int font = doc.pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // page_entries comes first and the resources follow it, so a caller that passes "" gets a page
  // with no MediaBox.
  return doc.finish(page_entries + " /Resources << /XObject << /Im0 " + std::to_string(image) +
                        " 0 R >> /Font << /F1 " + std::to_string(font) + " 0 R >> >>",
                    content);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  namespace t = core::test;
  // One uniform 8 × 8 RGB JPEG, reused by the scanned and rotated PDFs and written alone as
  // rgb.jpg.
  const Bytes rgb = t::jpeg_bytes(8, 8, 3, Bytes(8 * 8 * 3, 90));
  const Bytes gray(16, 60);
  // Scales the image's unit square to the whole 72-point page.
  const std::string draw = "q 72 0 0 72 0 0 cm /Im0 Do Q";
  write(dir, "scanned.pdf",
        pdf_with("/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                 "/Filter /DCTDecode",
                 rgb, draw));
  // The Decode array [1 0] inverts the grey samples, and the extra text in render mode 3 gives the
  // page invisible text.
  write(dir, "flate_inverted.pdf",
        pdf_with("/Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                 "/Filter /FlateDecode /Decode [1 0]",
                 t::zlib_compress(gray), draw + " BT /F1 9 Tf 3 Tr (ocr) Tj ET"));
  write(dir, "rotated.pdf",
        pdf_with("/Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                 "/Filter /DCTDecode",
                 rgb, draw, "/MediaBox [0 0 72 72] /Rotate -90"));
  // A form XObject stands where an image is expected, on a page with no MediaBox.
  write(dir, "form.pdf",
        pdf_with("/Subtype /Form /BBox [0 0 1 1]", t::to_bytes("0 0 1 rg 0 0 1 1 re f"), draw, ""));
  write(dir, "gray.png", t::png_bytes(4, 4, 0, 8, gray));
  // PNG colour type 6 is RGBA: 2 × 2 pixels × 4 channels × 2 bytes = 32 bytes. Colour type 3 below
  // is palette-based, with two entries, black and white.
  write(dir, "rgba16.png", t::png_bytes(2, 2, 6, 16, Bytes(32, 128)));
  write(dir, "palette.png", t::png_bytes(2, 2, 3, 8, Bytes{0, 1, 1, 0}, Bytes{0, 0, 0, 255, 255, 255}));
  write(dir, "rgb.jpg", rgb);
  write(dir, "cmyk.jpg", t::jpeg_bytes(8, 8, 4, Bytes(8 * 8 * 4, 200)));
  t::TiffImage page;
  page.width = 4;
  page.height = 4;
  page.data = gray;
  // The copy keeps 4 × 4 and turns it into RGB (photometric 2) with one extra sample marked as
  // unassociated alpha (2): 4 × 4 × 4 = 64 bytes.
  t::TiffImage rgba = page;
  rgba.bits = {8, 8, 8, 8};
  rgba.photometric = 2;
  rgba.extra_samples = 2;
  rgba.data = Bytes(64, 77);
  write(dir, "pages.tif", t::tiff_bytes({page, rgba, page}));
  t::TiffImage strips = page;
  strips.rows_per_strip = 2;
  const Bytes strip = t::jpeg_bytes(4, 2, 1, Bytes(8, 60));
  // TIFF compression 7 is JPEG; two strips of 2 rows each cover the 4 rows, each strip a 4 × 2
  // grey JPEG.
  strips.strips = {strip, strip};
  strips.compression = 7;
  write(dir, "strips.tif", t::tiff_bytes({strips}));
  // A PNG whose iTXt chunk declares a length far beyond the file's size.
  write(dir, "claims.png", t::png_claiming_chunk("iTXt", 0x7ffffff0));
  return 0;
}
