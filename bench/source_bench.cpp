// The page images of the input side at 300 dpi: a scanned PDF page whose
// JPEG is taken and decoded, and a page of text that is rendered.
//
//   build/release/bench/source_bench [SCANNED.pdf]
// The scanned page defaults to the dev corpus's first page; the rendered
// page is an A4 page of Helvetica text made here.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/source/pdf_page_image.h"
#include "core/source/source.h"
#include "testing/source_fixtures.h"

namespace {

// main replaces this with the first argument that benchmark::Initialize leaves in argv, before any
// benchmark runs.
std::string g_scanned = "/work/shared/corpus/dev/s00.pdf";

// Writes a one-page A4 PDF (595 by 842 points) to a fixed name in the temp directory, overwriting
// any earlier copy, and returns its path.
std::filesystem::path text_page_pdf() {
  std::string content = "BT /F1 11 Tf 14 TL 56 790 Td\n";
  for (int line = 0; line < 50; ++line)
    content += "(Line " + std::to_string(line) +
               ": the quick brown fox jumps over the lazy dog, again and again.) '\n";
  content += "ET";
  core::test::PdfBuilder pdf;
  // The catalog and the page tree are reserved first because the page names the tree and the tree
  // names the page; set fills their bodies once the numbers are known.
  const int catalog = pdf.reserve();
  const int tree = pdf.reserve();
  const int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int contents = pdf.add_stream("", content);
  const int page = pdf.add("<< /Type /Page /Parent " + std::to_string(tree) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + std::to_string(font) +
                           " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
  pdf.set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  const auto path = std::filesystem::temp_directory_path() / "source_bench_text.pdf";
  std::ofstream(path, std::ios::binary) << core::test::to_string(pdf.finish(catalog));
  return path;
}

void run_page(benchmark::State& state, const std::filesystem::path& path, core::SourceKind expect) {
  // The PDF is opened once, outside the timed loop, so each iteration measures only getting page 0
  // as a 300 dpi image.
  auto source = core::open_pdf(path);
  if (!source) {
    state.SkipWithError(source.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto page = core::pdf_page_image(**source, 0, 300, core::TextPolicy::Skip);
    // A wrong source kind, such as a scanned page that was rendered instead of having its JPEG
    // taken, fails the benchmark instead of timing the wrong path.
    if (!page || page->source != expect) {
      state.SkipWithError("unexpected page image");
      return;
    }
    state.counters["width"] = page->image.width;
    state.counters["height"] = page->image.height;
    benchmark::DoNotOptimize(page->image.u8.data());
  }
}

void BM_ScannedPageTaken(benchmark::State& state) {
  run_page(state, g_scanned, core::SourceKind::ScannedPdf);
}
BENCHMARK(BM_ScannedPageTaken)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextPageRendered(benchmark::State& state) {
  // Static, so the text PDF is built only once, on the first call.
  static const std::filesystem::path path = text_page_pdf();
  run_page(state, path, core::SourceKind::Rendered);
}
BENCHMARK(BM_TextPageRendered)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_scanned = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
