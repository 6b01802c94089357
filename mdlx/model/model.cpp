/*
 * Loads a Model from a file path or a byte block and maps every lower-level failure onto
 * LoadError. from_path picks the reader by file extension, and from_static_bytes picks it by
 * content through load_by_content. Both end in read_mdlx_model or read_onnx_model, which build the
 * graph, optionally optimise or pack it, and copy the metadata strings. Each entry point builds
 * fresh registries and options. Bytes that constants point into stay alive through the keep-alive
 * handles given to the graph builders.
 */
#include "mdlx/model/model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "mdlx-model-file/model_data.h"
#include "mdlx/model/graph_loader.h"
#include "mdlx/model/model_format.h"
#include "mdlx/onnx/external_data.h"
#include "mdlx/optimize/optimize.h"
#include "mdlx/onnx/onnx_probe.h"
#include "mdlx/onnx/onnx_reader.h"
#include "support/text.h"

namespace mdlx::model {
namespace {

// A header problem becomes InvalidHeader; every other model-data failure becomes ParseFailed
// carrying the error's payload.
LoadError from_model_data_error(const model_file::ModelDataError& e) {
  if (const auto* h = e.header_error()) return LoadErrorKind::invalid_header(*h);
  return LoadErrorKind::parse_failed(e.payload());
}

// Maps each ONNX error kind onto a LoadErrorKind. Unsupported keeps only the message text, as an
// OperatorInvalid message rather than a ReadOpError. The final return covers values outside the
// enum.
LoadError from_onnx_error(const onnx::OnnxError& e) {
  switch (e.kind()) {
    case onnx::OnnxErrorKind::ReadFailed: return LoadErrorKind::read_failed(e);
    case onnx::OnnxErrorKind::Malformed: return LoadErrorKind::parse_failed(e);
    case onnx::OnnxErrorKind::Unsupported: return LoadErrorKind::operator_invalid(e.message());
    case onnx::OnnxErrorKind::ExternalData: return LoadErrorKind::external_data_error(e);
  }
  return LoadErrorKind::parse_failed(e);
}

LoadResult read_onnx_model(const onnx::OnnxModel& m, const onnx::ExternalDataSource& external,
                           std::shared_ptr<const void> keep_alive, const LoadOptions& options) {
  onnx::OnnxBuildOptions bo;
  bo.table = &options.registries->onnx;
  bo.external = &external;
  bo.keep_alive = std::move(keep_alive);
  // The opset of the default domain (the empty name) replaces the builder's default only when the
  // model declares one.
  bo.opset = m.opset_version("").value_or(bo.opset);
  auto g = onnx::build_onnx_graph(m.graph, bo);
  if (!g) return support::err(from_onnx_error(g.error()));
  Graph graph = std::move(g).value();
  if (options.optimize)
    graph = SUPPORT_TRY(optimize_graph(std::move(graph), options.onnx_optimize_mode, nullptr));
  std::map<std::string, std::string> metadata;
  // operator[] lets a later entry overwrite an earlier one with the same key.
  for (const auto& [k, v] : m.metadata_props) metadata[k] = v;
  return Model(std::move(graph), std::move(metadata));
}

support::Result<std::vector<std::uint8_t>, LoadError> read_whole_file(const std::filesystem::path& path) {
  auto fail = [](int e) { return support::err(LoadError(LoadErrorKind::read_failed(support::OsError(e)))); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  // One byte beyond the size, so the read that finds the end needs no growth.
  struct stat st {};
  std::size_t initial = 65536;
  // A failed fstat, or a file that is not regular such as a pipe, starts at 64 KiB and grows by
  // doubling. Example: a 1000-byte file gets a 1001-byte buffer, so the first read returns 1000
  // bytes and the second returns 0 with no resize.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
    initial = static_cast<std::size_t>(st.st_size) + 1;
  std::vector<std::uint8_t> buf(initial);
  std::size_t used = 0;
  for (;;) {
    // Doubling when full keeps the number of reallocations logarithmic in the file's length.
    if (used == buf.size()) buf.resize(buf.size() * 2);
    const ssize_t got = ::read(fd, buf.data() + used, buf.size() - used);
    if (got < 0) {
      // An interrupted read is retried with used unchanged.
      if (errno == EINTR) continue;
      // errno is saved before close, which could overwrite it.
      const int e = errno;
      ::close(fd);
      return fail(e);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // Shrinks the size to the bytes actually read, dropping the spare slot and any doubling slack.
  buf.resize(used);
  return buf;
}

}  // namespace

LoadOptions make_load_options(std::shared_ptr<const Registries> registries) {
  LoadOptions o;
  o.registries = std::move(registries);
  o.optimize = true;
  o.pack_weights = false;
  o.onnx_optimize_mode = 0;
  return o;
}

// Nothing is cached; every call pays for building both tables.
std::shared_ptr<const Registries> build_registries() {
  auto r = std::make_shared<Registries>();
  r->ops = build_op_registry();
  r->onnx = onnx::build_onnx_op_table();
  return r;
}

LoadResult read_mdlx_model(ModelBytes bytes, const LoadOptions& options) {
  auto md = model_file::open_model_data(bytes.bytes());
  if (!md) return support::err(from_model_data_error(md.error()));

  GraphSource source;
  source.registry = &options.registries->ops;
  // When open_model_data made an aligned copy, constants must keep that copy alive, not the
  // caller's bytes. This must be read before bytes is moved into source below.
  source.model_data_owner = md->copied ? std::shared_ptr<const void>(md->aligned_copy) : bytes.keep_alive();
  source.has_header = md->container.has_header;
  source.tensor_data_offset = md->container.tensor_data_offset;
  // The container reader uses one of two fixed modes chosen by options.optimize;
  // onnx_optimize_mode plays no part here.
  source.optimize_mode = options.optimize ? kOptimizeMode : kNoOptimizeMode;
  source.bytes = std::move(bytes);
  auto graph = load_graph(*md->root->graph(), source, nullptr);
  if (!graph) return support::err(std::move(graph).error());

  // Packing runs on any successfully built graph, whatever the value of optimize.
  if (options.pack_weights) mdlx::pack_weights(*graph);

  std::map<std::string, std::string> metadata;
  // emplace keeps the first value when a key repeats, unlike the ONNX path.
  for (const auto& [key, text] : model_file::metadata_entries(*md->root)) metadata.emplace(key, text);
  return Model(std::move(graph).value(), std::move(metadata));
}

LoadResult load_by_content(const LoadOptions& options, std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // The magic is checked before the ONNX probe, so a container is never handed to the ONNX reader.
  if (n >= 4 && std::memcmp(bytes.data(), "MDLX", 4) == 0)
    return read_mdlx_model(ModelBytes::borrowed(bytes), options);
  if (onnx::probe_onnx(onnx::Bytes(bytes.data(), n))) {
    auto m = onnx::read_onnx_bytes(onnx::Bytes(bytes.data(), n));
    if (!m) return support::err(from_onnx_error(m.error()));
    // A byte block has no folder, so the ONNX builder gets a source with no external data.
    const onnx::NoExternalData none;
    return read_onnx_model(*m, none, ModelBytes::borrowed(bytes).keep_alive(), options);
  }
  // Headerless data must begin with a 4-byte root offset that lies within the block. Example: 16
  // bytes with leading value 12 go to read_mdlx_model, while a leading value of 20 gives
  // UnknownFileType.
  if (n < 4) return support::err(LoadError(LoadErrorKind::unknown_file_type()));
  std::uint32_t root = 0;
  std::memcpy(&root, bytes.data(), 4);  // little-endian host
  if (root > n) return support::err(LoadError(LoadErrorKind::unknown_file_type()));
  return read_mdlx_model(ModelBytes::borrowed(bytes), options);
}

LoadResult Model::from_static_bytes(std::span<const std::uint8_t> bytes) {
  const LoadOptions options = make_load_options(build_registries());
  return load_by_content(options, bytes);
}

LoadResult Model::from_path(const std::filesystem::path& path) {
  const LoadOptions options = make_load_options(build_registries());
  const auto format = model_format_from_path(path);
  // A missing or unknown extension fails before any file is opened.
  if (!format) return support::err(LoadError(LoadErrorKind::unknown_file_type()));
  if (*format == ModelFormat::Mdlx) {
    auto buf = SUPPORT_TRY(read_whole_file(path));
    return read_mdlx_model(ModelBytes::owned(std::move(buf)), options);
  }
  auto external = onnx::FolderExternalData::create(path);
  // The external data source is built from the path before the model file is read, and its failure
  // is reported as ExternalDataError.
  if (!external) return support::err(LoadError(LoadErrorKind::external_data_error(external.error())));
  auto file = onnx::read_onnx_file(path);
  if (!file) return support::err(from_onnx_error(file.error()));
  // file->bytes is passed as the keep-alive, so tensors pointing into the read buffer hold it.
  return read_onnx_model(file->model, **external, file->bytes, options);
}

}  // namespace mdlx::model
