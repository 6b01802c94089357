// The page images of the input side at 300 dpi: a scanned PDF page whose
// JPEG is taken and decoded, and a page of text that is rendered.
//
//   build/release/bench/source_bench [SCANNED.pdf]
// The scanned page defaults to the dev corpus's first page; the rendered
// page is an A4 page of Helvetica text made here.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/source/pdf_page_image.h"
#include "core/source/source.h"

namespace {

std::string g_scanned = "/work/shared/corpus/dev/s00.pdf";

std::filesystem::path text_page_pdf() {
  std::string content = "BT /F1 11 Tf 14 TL 56 790 Td\n";
  for (int line = 0; line < 50; ++line)
    content += "(Line " + std::to_string(line) +
               ": the quick brown fox jumps over the lazy dog, again and again.) '\n";
  content += "ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> "
      ">> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  const auto path = std::filesystem::temp_directory_path() / "source_bench_text.pdf";
  std::ofstream(path, std::ios::binary) << pdf;
  return path;
}

void run_page(benchmark::State& state, const std::filesystem::path& path, core::SourceKind expect) {
  auto source = core::open_pdf(path);
  if (!source) {
    state.SkipWithError(source.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto page = core::pdf_page_image(**source, 0, 300, core::TextPolicy::Skip);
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
