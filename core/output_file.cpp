#include "core/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace core {
namespace {

// Writes all of bytes to fd, retrying short writes and interruptions.
int write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += size_t(n);
  }
  return 0;
}

// Opens a new file next to the target under a name no one else uses.
int open_temporary(const std::filesystem::path& path, std::filesystem::path& temp) {
  std::random_device rd;
  const std::string base = "." + path.filename().string() + ".tmp";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path;
    temp.replace_filename(base + std::to_string(rd() & 0xFFFFFF));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Result<void> write_output_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return support::err(Error::io(parent, ec.value()));
  }

  std::filesystem::path temp;
  const int fd = open_temporary(path, temp);
  if (fd < 0) return support::err(Error::io(path, errno));

  int failure = write_all(fd, bytes);
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return support::err(Error::io(path, failure));
  }
  return support::ok;
}

}  // namespace core
