// Times one network through our executor: an ONNX file through our ONNX
// reader and the optimiser, or an mdlx file (the built-in networks are
// two) as the engine loads it.
//
//   network_bench MODEL.onnx|MODEL.mdlx N,C,H,W [RUNS] [--timing]
//
// Feeds one random f32 input of the given shape (seeded, the same values
// run_onnxruntime_bench.js uses) to the model's first input, runs once to
// warm up, then RUNS times, and prints the median milliseconds on standard
// output. The inference pool's size comes from MDLX_NUM_THREADS. Peak
// resident memory goes to standard error as "peak_rss_mb N"; with --timing,
// the time per operator kind over the timed runs too.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mdlx/graph.h"
#include "mdlx/model/model.h"
#include "mdlx/onnx/onnx_graph_builder.h"
#include "mdlx/onnx/onnx_reader.h"
#include "mdlx/optimize/optimize.h"
#include "mdlx/run_options.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "error: %s\n", what.c_str());
  return 1;
}

// A small LCG so the JavaScript side can produce the same values.
std::vector<float> bench_input(std::size_t n) {
  std::vector<float> v(n);
  std::uint32_t s = 12345;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x = static_cast<float>(s >> 8) / 16777216.0f;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: network_bench MODEL.onnx|MODEL.mdlx N,C,H,W [RUNS] [--timing]");
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const bool timing = argc > 4 && std::string(argv[4]) == "--timing";
  mdlx::Shape shape;
  std::stringstream dims(argv[2]);
  for (std::string d; std::getline(dims, d, ',');) shape.push_back(std::atoll(d.c_str()));

  const std::string path = argv[1];
  std::optional<mdlx::model::Model> model;
  std::optional<mdlx::Graph> onnx_graph;
  const mdlx::Graph* graph = nullptr;
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".mdlx") == 0) {
    auto loaded = mdlx::model::Model::from_path(path);
    if (!loaded) return fail(loaded.error().message());
    model.emplace(std::move(*loaded));
    graph = &model->graph();
  } else {
    auto file = mdlx::onnx::read_onnx_file(path);
    if (!file) return fail(file.error().message());
    const mdlx::onnx::OnnxOpTable table = mdlx::onnx::build_onnx_op_table();
    mdlx::onnx::OnnxBuildOptions opts;
    opts.table = &table;
    opts.keep_alive = file->bytes;
    opts.opset = file->model.opset_version("").value_or(17);
    auto built = mdlx::onnx::build_onnx_graph(file->model.graph, opts);
    if (!built) return fail(built.error().message());
    auto optimized = mdlx::optimize(std::move(*built), 0, nullptr);
    if (!optimized) return fail(optimized.error().message());
    onnx_graph.emplace(std::move(*optimized));
    graph = &*onnx_graph;
  }
  if (graph->input_ids().empty()) return fail("model has no inputs");

  std::int64_t n = 1;
  for (std::int64_t d : shape) n *= d;
  auto input = mdlx::Tensor::from_vector(shape, bench_input(static_cast<std::size_t>(n)));
  if (!input) return fail(input.error().message());

  std::vector<double> ms;
  mdlx::TimingReport report;
  mdlx::RunOptions options;
  for (int i = 0; i <= runs; ++i) {
    options.timing = timing && i > 0 ? &report : nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    auto out = graph->run({{graph->input_ids()[0], *input}}, graph->output_ids(), &options, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    if (!out) return fail(out.error().message());
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.1f\n", ms[ms.size() / 2]);
  if (timing) std::fprintf(stderr, "%s", report.format().c_str());
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::fprintf(stderr, "peak_rss_mb %ld\n", ru.ru_maxrss / 1024);
  return 0;
}
