// mdlx-run: a developer tool that loads a model (mdlx or ONNX) through the
// product's entry point, runs it on .npy inputs and writes each graph
// output as DIR/OUTPUT_NAME.npy.
//
//   mdlx-run MODEL [--input NAME=FILE.npy]... [--threads N] --output-dir DIR
//
// On any failure it prints "error: " and the message to standard error and
// exits 1.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mdlx/model/model.h"
#include "mdlx/npy.h"
#include "support/text.h"

namespace {

using mdlx::model::Model;

// Filled by parse_args. inputs keeps command-line order and any repeats, and threads stays as
// text, passed to the environment unparsed.
struct Args {
  std::string model;
  std::vector<std::pair<std::string, std::string>> inputs;  // name, file
  std::optional<std::string> threads;
  std::string output_dir;
};

const char kUsage[] = "usage: mdlx-run MODEL [--input NAME=FILE.npy]... [--threads N] --output-dir DIR";

// Walks argv once. value() consumes the next argument and advances i, so an option's value is
// never taken as an option or as the model; a bare "-" counts as the model path. The model and
// --output-dir are checked only after the loop, so options may come in any order.
support::Expected<Args> parse_args(int argc, char** argv) {
  Args a;
  bool have_model = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* opt) -> support::Expected<std::string> {
      if (i + 1 >= argc)
        return support::err(support::ErrorChain::msg(std::string(opt) + " needs a value\n" + kUsage));
      return std::string(argv[++i]);
    };
    if (arg == "--input") {
      const std::string v = SUPPORT_TRY(value("--input"));
      // Only the first '=' splits, so FILE may itself contain '='. An empty NAME (eq 0) is
      // rejected, while an empty FILE passes here.
      const std::size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0)
        return support::err(support::ErrorChain::msg("--input takes NAME=FILE.npy, got \"" + v + "\""));
      a.inputs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--threads") {
      a.threads = SUPPORT_TRY(value("--threads"));
    } else if (arg == "--output-dir") {
      a.output_dir = SUPPORT_TRY(value("--output-dir"));
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return support::err(support::ErrorChain::msg("unknown option " + arg + "\n" + kUsage));
    } else if (!have_model) {
      a.model = arg;
      have_model = true;
    } else {
      return support::err(support::ErrorChain::msg("more than one model given\n" + std::string(kUsage)));
    }
  }
  if (!have_model) return support::err(support::ErrorChain::msg(std::string("no model given\n") + kUsage));
  if (a.output_dir.empty())
    return support::err(support::ErrorChain::msg(std::string("--output-dir is required\n") + kUsage));
  return a;
}

support::Expected<mdlx::Tensor> to_tensor(const mdlx::NpyArray& a) {
  // Converts between NpyType and DataType by numeric value, so both enumerations must share their
  // numbering.
  const auto dtype = static_cast<mdlx::DataType>(static_cast<std::uint8_t>(a.type));
  auto t = mdlx::Tensor::empty(dtype, a.shape);
  if (!t) return support::err(support::ErrorChain(t.error()));
  // Copies the bytes as they are, which assumes their length matches the tensor's size. An empty
  // array skips memcpy rather than passing a pointer from an empty vector.
  if (!a.bytes.empty()) std::memcpy(t->mutable_raw_data(), a.bytes.data(), a.bytes.size());
  return std::move(t).value();
}

mdlx::NpyArray to_npy(const mdlx::Tensor& t) {
  // contiguous() gives a packed layout, so the data is numel times element_size bytes; a 2x3
  // float32 tensor gives 6 * 4 = 24 bytes.
  const mdlx::Tensor packed = t.contiguous();
  mdlx::NpyArray a;
  a.type = static_cast<mdlx::NpyType>(static_cast<std::uint8_t>(packed.dtype()));
  a.shape = packed.shape();
  const auto* p = static_cast<const std::uint8_t*>(packed.raw_data());
  a.bytes.assign(p, p + static_cast<std::size_t>(packed.numel()) * packed.element_size());
  return a;
}

// An output's file name: its node name, unless that could leave DIR.
std::string output_file_name(const std::optional<std::string>& name, std::size_t index) {
  // Falls back to output_INDEX.npy for a missing or empty name, for "." or "..", and for any name
  // with '/' or a NUL; for example "a/b" at index 2 becomes output_2.npy.
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
      name->find('\0') != std::string::npos)
    return "output_" + std::to_string(index) + ".npy";
  return *name + ".npy";
}

support::Expected<void> run(const Args& args) {
  if (args.threads) {
    // Read once, when the pool is first used, which is after this.
    if (::setenv("MDLX_NUM_THREADS", args.threads->c_str(), 1) != 0)
      return support::err(support::ErrorChain::msg("cannot set MDLX_NUM_THREADS"));
  }
  auto model = Model::from_path(args.model);
  if (!model) return support::err(support::ErrorChain(std::move(model).error()));
  const mdlx::Graph& g = model->graph();

  std::vector<std::pair<mdlx::NodeId, mdlx::Value>> inputs;
  for (const auto& [name, file] : args.inputs) {
    std::optional<mdlx::NodeId> id;
    // Scans every graph input; if several share the name, the last match wins.
    for (mdlx::NodeId in : g.input_ids()) {
      const mdlx::Node* n = g.get_node(in);
      if (n && n->name == name) id = in;
    }
    if (!id) return support::err(support::ErrorChain::msg("the model has no input named \"" + name + "\""));
    auto array = mdlx::read_npy(file);
    if (!array) return support::err(std::move(array).error().context("cannot read " + file));
    mdlx::Tensor t = SUPPORT_TRY(to_tensor(*array));
    inputs.emplace_back(*id, mdlx::Value(std::move(t)));
  }

  // Graph inputs not named on the command line are simply left out of the list passed to run.
  auto outputs = g.run(std::move(inputs));
  if (!outputs) return support::err(support::ErrorChain(std::move(outputs).error()));

  std::error_code ec;
  // The error_code overload does not throw, and an existing directory is not an error.
  std::filesystem::create_directories(args.output_dir, ec);
  if (ec)
    return support::err(support::ErrorChain::msg("cannot create " + args.output_dir + ": " +
                                                 support::os_error_text(ec.value())));
  // Outputs are paired with output_ids by position.
  for (std::size_t i = 0; i < outputs->size(); ++i) {
    const mdlx::Tensor* t = (*outputs)[i].as_tensor();
    const mdlx::Node* n = g.get_node(g.output_ids()[i]);
    const std::string file = output_file_name(n ? n->name : std::nullopt, i);
    // The file name is worked out first so the error can name the output.
    if (!t) return support::err(support::ErrorChain::msg("output " + file + " is a sequence, not a tensor"));
    SUPPORT_TRY_VOID(mdlx::write_npy(std::filesystem::path(args.output_dir) / file, to_npy(*t)));
  }
  return support::ok;
}

}  // namespace

// Returns 0 only when parsing, loading, running and writing all succeed; every failure prints one
// line and returns 1.
int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  if (!args) {
    std::cerr << "error: " << args.error().message() << "\n";
    return 1;
  }
  auto r = run(*args);
  if (!r) {
    // The full text: a load error's node prefix and verifier trace are in
    // its message; other errors add their causes.
    const auto& e = r.error();
    std::cerr << "error: " << (e.find<mdlx::model::LoadError>() ? e.message() : e.joined()) << "\n";
    return 1;
  }
  return 0;
}
