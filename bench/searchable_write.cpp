// searchable-write OUTDIR PDF...: the cost of writing the searchable PDF of
// scanned pages, to set beside the engine's time for the same page.
//
// Each PDF is a single-page scan holding one JPEG. The JPEG is taken out
// with poppler's pdfimages (a child process; the bench does not read PDFs
// itself) and the page is written three ways, each timed as create +
// add_page + write_to (median of five runs):
// - taken: the JPEG embedded unchanged, as for a scanned PDF;
// - pixels: the decoded page without an encoding, so add_page encodes it;
// - optimize: optimize_page_image at 150 dpi, quality 50, before add_page
//   (the optimisation included in the time).
// The text layer holds the corpus' true words from the PDF's .json
// sibling. Standard output gets one line per page with times in
// milliseconds and output sizes against the input size, then the means.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "testing/grey_image.h"
#include "core/optimize.h"
#include "core/searchable/searchable_pdf.h"
#include "support/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool run_pdfimages(const fs::path& pdf, const fs::path& prefix) {
  const std::string a0 = "pdfimages", a1 = "-j", a2 = pdf.string(), a3 = prefix.string();
  char* argv[] = {const_cast<char*>(a0.c_str()), const_cast<char*>(a1.c_str()), const_cast<char*>(a2.c_str()),
                  const_cast<char*>(a3.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Components of a baseline or progressive JPEG frame, 0 when not found.
int jpeg_components(const std::string& j) {
  for (size_t i = 2; i + 9 < j.size();) {
    if (uint8_t(j[i]) != 0xFF) return 0;
    const uint8_t m = uint8_t(j[i + 1]);
    const size_t len = size_t(uint8_t(j[i + 2])) << 8 | uint8_t(j[i + 3]);
    if (m >= 0xC0 && m <= 0xC2) return uint8_t(j[i + 9]);
    i += 2 + len;
  }
  return 0;
}

// The "text" and "box" of each word of a corpus .json file.
std::vector<core::Word> read_words(const fs::path& json) {
  const std::string s = read_file(json);
  std::vector<core::Word> words;
  size_t at = s.find("\"words\"");
  while ((at = s.find("\"text\": \"", at)) != std::string::npos) {
    at += 9;
    std::string text;
    while (at < s.size() && s[at] != '"') {
      if (s[at] == '\\' && s[at + 1] == 'u') {
        support::utf8_append(text, char32_t(std::stoul(s.substr(at + 2, 4), nullptr, 16)));
        at += 6;
      } else if (s[at] == '\\') {
        text.push_back(s[at + 1]);
        at += 2;
      } else {
        text.push_back(s[at++]);
      }
    }
    at = s.find('[', at) + 1;
    float v[4];
    for (float& x : v) {
      size_t used = 0;
      x = std::stof(s.substr(at, 40), &used);
      at += used;
      at = s.find_first_not_of(", ", at);
    }
    words.push_back({text, {v[0], v[1], v[2] - v[0], v[3] - v[1]}});
  }
  return words;
}

double median_ms(const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: searchable-write OUTDIR PDF...\n");
    return 2;
  }
  const fs::path out_dir = argv[1];
  fs::create_directories(out_dir);
  std::printf("%-6s %6s %9s %9s %9s %10s %8s %8s %8s\n", "page", "words", "taken_ms", "pixels_ms", "optim_ms",
              "input_KB", "taken", "pixels", "optim");
  double sums[6] = {};
  int pages = 0;
  for (int i = 2; i < argc; ++i) {
    const fs::path pdf = argv[i];
    const std::string stem = pdf.stem().string();
    const fs::path prefix = out_dir / (stem + ".img");
    if (!run_pdfimages(pdf, prefix)) {
      std::fprintf(stderr, "%s: pdfimages failed\n", argv[i]);
      return 1;
    }
    const fs::path jpeg_path = fs::path(prefix.string() + "-000.jpg");
    const std::string jpeg = read_file(jpeg_path);
    auto grey = scanlet::testing::read_grey_image(jpeg_path);
    if (!grey || jpeg_components(jpeg) != 1) {
      std::fprintf(stderr, "%s: expected one grey JPEG\n", argv[i]);
      return 1;
    }
    core::PageImage page;
    page.image.layout = imageproc::PixelLayout::Gray8;
    page.image.width = grey->width;
    page.image.height = grey->height;
    page.image.u8 = std::move(grey->pixels);
    page.dpi = 300;
    page.source = core::SourceKind::ScannedPdf;
    core::PageImage raw = page;  // no encoding: the writer encodes the pixels
    page.encoded = core::EncodedImage{std::vector<uint8_t>(jpeg.begin(), jpeg.end()),
                                      page.image.width,
                                      page.image.height,
                                      core::ColorKind::Gray,
                                      core::ImageFilter::Dct,
                                      8,
                                      std::nullopt};
    fs::path sibling = pdf;
    const std::vector<core::Word> words = read_words(sibling.replace_extension(".json"));

    auto write = [&](const core::PageImage& p, const fs::path& out) {
      core::SearchablePdf doc = core::SearchablePdf::create();
      if (!doc.add_page(p, words, 0) || !std::move(doc).write_to(out)) {
        std::fprintf(stderr, "%s: writing failed\n", argv[i]);
        std::exit(1);
      }
    };
    const fs::path taken = out_dir / (stem + ".taken.pdf");
    const fs::path pixels = out_dir / (stem + ".pixels.pdf");
    const fs::path optim = out_dir / (stem + ".optim.pdf");
    const double t_taken = median_ms([&] { write(page, taken); });
    const double t_pixels = median_ms([&] { write(raw, pixels); });
    const double t_optim = median_ms([&] {
      core::PageImage p = page;
      auto r = core::optimize_page_image(p, core::OptimizeOpts{150, 50});
      if (r && r->image()) p.encoded = *r->image();
      write(p, optim);
    });
    const double in_kb = double(fs::file_size(pdf)) / 1024;
    const double r_taken = double(fs::file_size(taken)) / double(fs::file_size(pdf));
    const double r_pixels = double(fs::file_size(pixels)) / double(fs::file_size(pdf));
    const double r_optim = double(fs::file_size(optim)) / double(fs::file_size(pdf));
    std::printf("%-6s %6zu %9.1f %9.1f %9.1f %10.0f %8.3f %8.3f %8.3f\n", stem.c_str(), words.size(), t_taken,
                t_pixels, t_optim, in_kb, r_taken, r_pixels, r_optim);
    const double v[6] = {t_taken, t_pixels, t_optim, r_taken, r_pixels, r_optim};
    for (int k = 0; k < 6; ++k) sums[k] += v[k];
    ++pages;
  }
  std::printf("%-6s %6s %9.1f %9.1f %9.1f %10s %8.3f %8.3f %8.3f\n", "mean", "", sums[0] / pages,
              sums[1] / pages, sums[2] / pages, "", sums[3] / pages, sums[4] / pages, sums[5] / pages);
  return 0;
}
