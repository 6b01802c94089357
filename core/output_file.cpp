#include "core/output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace core {
namespace {

namespace fs = std::filesystem;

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

// Opening a FIFO waits for its reader, and a signal may cut the wait short.
int open_retrying(const fs::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// A link in /proc (/proc/self/fd/N) names an open file, not a path one can
// put a file beside.
bool in_proc(const fs::path& link) {
  const fs::path dir = link.has_parent_path() ? link.parent_path() : fs::path(".");
  struct statfs fs_info {};
  return ::statfs(dir.c_str(), &fs_info) == 0 && fs_info.f_type == PROC_SUPER_MAGIC;
}

// Where the bytes go: the path with the links of its last name followed.
struct Target {
  fs::path path;
  bool through_proc = false;  // stopped at a link in /proc, written in place
};

// Follows the chain of links the path's last name starts; a name that does
// not exist ends it there. Returns 0 or an errno value.
int resolve(const fs::path& path, Target& target) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = Target{at, false};
      return 0;
    }
    if (in_proc(at)) {
      target = Target{at, true};
      return 0;
    }
    std::error_code ec;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) return ec.value();
    // A relative link is read from the folder that holds it.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return ELOOP;
}

// Opens a new file next to the target under a short name no one else uses;
// the name must fit wherever the target's own name fits.
int open_temporary(const fs::path& target, fs::path& temp) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".scanlet-%08x", unsigned(rd()));
    temp = target;
    temp.replace_filename(name);
    const int fd = open_retrying(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// FIFOs, devices, links into /proc: they are written, never replaced.
int write_through(const fs::path& target, std::span<const uint8_t> bytes) {
  const int fd = open_retrying(target, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int failure = write_all(fd, bytes);
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) return errno;
  return failure;
}

// For a folder in which no temporary file can be made. The new size is
// reserved first, so that a full disk or a size limit fails before the old
// bytes are touched.
int rewrite_in_place(const fs::path& target, std::span<const uint8_t> bytes, bool existed) {
  const int fd = open_retrying(target, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int failure = 0;
  if (!bytes.empty() && ::fallocate(fd, 0, 0, off_t(bytes.size())) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    failure = errno;
  if (failure == 0) failure = write_all(fd, bytes);
  if (failure == 0 && ::ftruncate(fd, off_t(bytes.size())) != 0) failure = errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0 && !existed) ::unlink(target.c_str());
  return failure;
}

// A regular file or a new one: written beside the target and renamed over
// it. existing is the target's status when it exists.
int replace(const fs::path& target, std::span<const uint8_t> bytes, const struct stat* existing) {
  fs::path temp;
  const int fd = open_temporary(target, temp);
  if (fd < 0) return rewrite_in_place(target, bytes, existing != nullptr);

  if (existing != nullptr) {
    // Best effort, as only root may give a file away and some file systems
    // keep no modes. chown clears the set-id bits, so the mode comes after.
    [[maybe_unused]] const int owner_kept = ::fchown(fd, existing->st_uid, existing->st_gid);
    [[maybe_unused]] const int mode_kept = ::fchmod(fd, existing->st_mode & 07777);
  }
  int failure = write_all(fd, bytes);
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(temp.c_str());
  return failure;
}

}  // namespace

Result<void> write_output_file(const fs::path& path, std::span<const uint8_t> bytes) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return support::err(Error::io(parent, ec.value()));
  }

  Target target;
  if (const int failure = resolve(path, target)) return support::err(Error::io(path, failure));
  struct stat st {};
  const bool exists = ::stat(target.path.c_str(), &st) == 0;
  const int failure = target.through_proc || (exists && !S_ISREG(st.st_mode))
                          ? write_through(target.path, bytes)
                          : replace(target.path, bytes, exists ? &st : nullptr);
  if (failure != 0) return support::err(Error::io(path, failure));
  return support::ok;
}

}  // namespace core
