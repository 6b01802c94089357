/*
 * Loads an ONNX model either from a byte block the caller owns or from a file read completely into
 * memory. read_whole_file uses POSIX calls: it refuses directories, sizes a buffer from fstat, and
 * keeps reading until end of file. read_onnx_file puts the bytes into a shared buffer before
 * decoding, so the returned OnnxFile keeps that buffer alive while the model borrows from it.
 */
#include "mdlx/onnx/onnx_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/text.h"

namespace mdlx::onnx {
namespace {

OnnxResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  const std::string what = "cannot read model file \"" + support::path_text(path) + "\"";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::err(OnnxError::os(what, errno));
  // Closes the descriptor on every return after a successful open, including the error returns.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return support::err(OnnxError::os(what, errno));
  if (S_ISDIR(st.st_mode)) return support::err(OnnxError::os(what, EISDIR));
  // The size sizes the buffer; reading still goes on to end of file, since
  // the file may grow, or report 0 for special files.
  std::vector<std::uint8_t> out;
  // A regular 10 MB file is read straight into out. A pipe or a special file that reports size 0
  // starts empty and grows 64 KiB at a time through chunk.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  std::uint8_t chunk[65536];
  for (;;) {
    const bool into_out = done < out.size();
    std::uint8_t* dst = into_out ? out.data() + done : chunk;
    const std::size_t room = into_out ? out.size() - done : sizeof chunk;
    const ssize_t n = ::read(fd, dst, room);
    if (n < 0) {
      // A read interrupted by a signal is retried. Any other failure returns the OS error.
      if (errno == EINTR) continue;
      return support::err(OnnxError::os(what, errno));
    }
    if (n == 0) break;
    if (!into_out) out.insert(out.end(), chunk, chunk + n);
    done += static_cast<std::size_t>(n);
  }
  // Trims out when the file turned out shorter than fstat said.
  out.resize(done);
  return out;
}

}  // namespace

OnnxResult<OnnxModel> read_onnx_bytes(Bytes block) { return decode_onnx_model(block); }

OnnxResult<OnnxFile> read_onnx_file(const std::filesystem::path& path) {
  // The vector lives on the heap behind the shared_ptr, so moving the pointer into OnnxFile leaves
  // the decoded model's spans pointing at the same bytes.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(SUPPORT_TRY(read_whole_file(path)));
  OnnxModel model = SUPPORT_TRY(decode_onnx_model(Bytes(bytes->data(), bytes->size())));
  return OnnxFile{std::move(bytes), std::move(model)};
}

}  // namespace mdlx::onnx
