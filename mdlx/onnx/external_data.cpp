/*
 * Resolves ONNX external tensor data against the folder of the model file. create canonicalizes
 * the model path once and keeps its parent folder. read checks the location text, canonicalizes
 * folder plus location and compares path components to confirm the result stays inside that
 * folder. Only then does it open the file, size it and read the requested byte range with pread.
 * NoExternalData answers every request with an error.
 */
#include "mdlx/onnx/external_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "support/text.h"

namespace mdlx::onnx {
namespace {

namespace fs = std::filesystem;

// Quotes a location for messages; utf8_lossy keeps arbitrary bytes printable.
std::string quoted(const std::string& s) { return "\"" + support::utf8_lossy(s) + "\""; }

// Closes a descriptor on every way out.
struct Fd {
  // -1 marks a descriptor with nothing to close.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Compares whole components, so folder /m contains /m/a.bin but not /mx/a.bin. The test is
// meaningful only when both paths are already canonical.
bool is_inside(const fs::path& folder, const fs::path& p) {
  auto f = folder.begin();
  auto q = p.begin();
  for (; f != folder.end(); ++f, ++q) {
    if (q == p.end() || *f != *q) return false;
  }
  return q != p.end();  // the folder itself is not a file inside it
}

}  // namespace

OnnxResult<std::unique_ptr<FolderExternalData>> FolderExternalData::create(const fs::path& model_path) {
  std::error_code ec;
  fs::path real = fs::canonical(model_path, ec);
  if (ec) {
    return support::err(OnnxError::external("cannot resolve model path " +
                                                quoted(support::path_text(model_path)) + ": " +
                                                support::os_error_text(ec.value()),
                                            ec.value()));
  }
  // The folder comes from the resolved path, so a linked model file roots the source at its
  // target's folder.
  return std::unique_ptr<FolderExternalData>(new FolderExternalData(real.parent_path()));
}

OnnxResult<std::vector<std::uint8_t>> FolderExternalData::read(const OnnxExternalRef& ref,
                                                               std::uint64_t length) const {
  const std::string& loc = ref.location;
  const std::string where = "external data file " + quoted(loc);
  // These text checks run before the filesystem is touched, and ".." is refused even where it
  // would resolve back inside.
  if (loc.empty()) return support::err(OnnxError::external("external data location is empty"));
  if (loc.find('\0') != std::string::npos)
    return support::err(OnnxError::external(where + " contains a NUL byte"));
  const fs::path rel(loc);
  if (rel.is_absolute())
    return support::err(OnnxError::external(
        where + " is an absolute path; only paths inside the model's folder are allowed"));
  for (const fs::path& part : rel) {
    if (part == "..") return support::err(OnnxError::external(where + " leaves the model's folder"));
  }

  std::error_code ec;
  // canonical follows links and fails if the file does not exist, so the containment check below
  // sees the real target.
  const fs::path real = fs::canonical(folder_ / rel, ec);
  if (ec) {
    return support::err(
        OnnxError::external("cannot open " + where + ": " + support::os_error_text(ec.value()), ec.value()));
  }
  // Catches links inside the folder that point outside it.
  if (!is_inside(folder_, real))
    return support::err(OnnxError::external(where + " leads outside the model's folder"));

  Fd f;
  // The file is opened anew on each call; O_CLOEXEC keeps the descriptor out of child processes.
  f.fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) {
    const int e = errno;
    return support::err(OnnxError::external("cannot open " + where + ": " + support::os_error_text(e), e));
  }
  struct stat st {};
  // fstat on the open descriptor measures the file actually opened, not whatever the path names
  // now.
  if (::fstat(f.fd, &st) != 0) {
    const int e = errno;
    return support::err(OnnxError::external("cannot read " + where + ": " + support::os_error_text(e), e));
  }
  if (!S_ISREG(st.st_mode)) return support::err(OnnxError::external(where + " is not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Ordered so nothing wraps: offset is checked first, so size - offset cannot underflow. Example:
  // size 100, offset 90, length 20 fails because 20 > 10.
  if (ref.offset > size || length > size - ref.offset) {
    return support::err(OnnxError::external(where + ": " + std::to_string(length) + " bytes at offset " +
                                            std::to_string(ref.offset) + " run past its end (" +
                                            std::to_string(size) + " bytes)"));
  }

  // Allocation comes after the range check, so length is at most the file's size.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may return fewer bytes than asked for, so the loop continues from done and retries
    // when interrupted by EINTR.
    const ssize_t n =
        ::pread(f.fd, out.data() + done, out.size() - done, static_cast<off_t>(ref.offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      return support::err(OnnxError::external("cannot read " + where + ": " + support::os_error_text(e), e));
    }
    // A zero return means end of file before length bytes, which can happen only if the file
    // shrank after fstat.
    if (n == 0) return support::err(OnnxError::external(where + " ended early (it shrank while read)"));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// The length is ignored; every call fails, and the message names the location.
OnnxResult<std::vector<std::uint8_t>> NoExternalData::read(const OnnxExternalRef& ref, std::uint64_t) const {
  return support::err(
      OnnxError::external("tensor data in external file " + quoted(ref.location) +
                          " cannot be used: a model given as bytes has no folder for external data"));
}

}  // namespace mdlx::onnx
