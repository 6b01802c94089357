#include "core/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "searchable_test_support.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

struct stat status_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// What a non-blocking read end holds right now.
std::string drain(int fd) {
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  return got;
}

const std::string kText = "page one\n\f\npage two\n";

TEST(WriteOutputFile, ARegularFileIsReplacedWholeKeepingItsMode) {
  ScratchDir dir;
  const fs::path out = dir.path() / "scan.ocr.txt";
  write_file(out, "an older and much longer text than the new one");
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
  }
  const ino_t before = status_of(out).st_ino;

  ASSERT_TRUE(write_output_file(out, kText));
  EXPECT_EQ(read_file(out), kText);
  const struct stat st = status_of(out);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
  EXPECT_NE(st.st_ino, before) << "written in place instead of replaced";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"scan.ocr.txt"});

  // A new file takes the usual mode under the creation mask.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(write_output_file(dir.path() / "new.txt", kText));
  ::umask(mask);
  EXPECT_EQ(status_of(dir.path() / "new.txt").st_mode & 07777, 0644u);

  // The temporary name fits beside the longest name a folder allows.
  const fs::path longest = dir.path() / std::string(NAME_MAX - 8, 'n').append(".ocr.pdf");
  ASSERT_TRUE(write_output_file(longest, kText)) << "a name of " << NAME_MAX << " bytes";
  EXPECT_EQ(read_file(longest), kText);
}

TEST(WriteOutputFile, LinksAreWrittenThroughToTheirTarget) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "links");
  fs::create_directories(dir.path() / "data");
  write_file(dir.path() / "data/abs.pdf", "old");
  write_file(dir.path() / "data/rel.pdf", "old");
  write_file(dir.path() / "data/chained.pdf", "old");
  fs::create_symlink(dir.path() / "data/chained.pdf", dir.path() / "data/hop");

  struct Case {
    const char* link;
    fs::path points_to;
    const char* target;
  } cases[] = {
      {"abs", dir.path() / "data/abs.pdf", "abs.pdf"},
      {"rel", "../data/rel.pdf", "rel.pdf"},
      {"chain", "../data/hop", "chained.pdf"},
      {"dangling", dir.path() / "data/missing.pdf", "missing.pdf"},
  };
  for (const Case& c : cases) {
    const fs::path link = dir.path() / "links" / c.link;
    fs::create_symlink(c.points_to, link);
    ASSERT_TRUE(write_output_file(link, kText)) << c.link;
    EXPECT_TRUE(fs::is_symlink(link)) << c.link;
    EXPECT_EQ(fs::read_symlink(link), c.points_to) << c.link;
    EXPECT_EQ(read_file(dir.path() / "data" / c.target), kText) << c.link;
  }
  // No temporary file was left in either folder.
  EXPECT_EQ(names_in(dir.path() / "links"), (std::vector<std::string>{"abs", "chain", "dangling", "rel"}));
  EXPECT_EQ(names_in(dir.path() / "data"),
            (std::vector<std::string>{"abs.pdf", "chained.pdf", "hop", "missing.pdf", "rel.pdf"}));

  // A loop of links is an error naming the path, and leaves the links.
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  const Result<void> r = write_output_file(dir.path() / "loop-a", kText);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().get_if<Error::Io>(), nullptr);
  EXPECT_EQ(r.error().get_if<Error::Io>()->path, dir.path() / "loop-a");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "loop-a"));
}

TEST(WriteOutputFile, PipesAndDevicesAreWrittenInPlace) {
  ScratchDir dir;

  // A FIFO with its reader already waiting.
  const fs::path fifo = dir.path() / "to-reader";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(write_output_file(fifo, kText));
  EXPECT_EQ(drain(reader), kText);
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A link to a device.
  const fs::path null_link = dir.path() / "null";
  fs::create_symlink("/dev/null", null_link);
  ASSERT_TRUE(write_output_file(null_link, kText));
  EXPECT_TRUE(fs::is_symlink(null_link));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A link to an open descriptor, as /dev/stdout is: first a pipe, then a
  // regular file the descriptor was opened on, which keeps its inode.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const fs::path to_pipe = dir.path() / "stdout-pipe";
  fs::create_symlink("/proc/self/fd/" + std::to_string(fds[1]), to_pipe);
  ASSERT_TRUE(write_output_file(to_pipe, kText));
  ::close(fds[1]);
  EXPECT_EQ(drain(fds[0]), kText);
  ::close(fds[0]);
  EXPECT_TRUE(fs::is_symlink(to_pipe));

  const fs::path captured = dir.path() / "captured.txt";
  const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const ino_t inode = status_of(captured).st_ino;
  const fs::path to_file = dir.path() / "stdout-file";
  fs::create_symlink("/proc/self/fd/" + std::to_string(fd), to_file);
  ASSERT_TRUE(write_output_file(to_file, kText));
  ::close(fd);
  EXPECT_EQ(read_file(captured), kText);
  EXPECT_EQ(status_of(captured).st_ino, inode);
  EXPECT_TRUE(fs::is_symlink(to_file));
}

// Runs body in a child that cannot create files in dir (as root, by
// becoming nobody, who owns only the files the test hands over), and
// returns its exit status.
template <class Body>
int in_child_without_folder_access(const fs::path& dir, const std::vector<fs::path>& owned, Body body) {
  const bool root = ::geteuid() == 0;
  for (const fs::path& p : owned)
    if (root && ::chown(p.c_str(), 65534, 65534) != 0) return -1;
  if (::chmod(dir.c_str(), 0555) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(90);
    _exit(body());
  }
  int status = 0;
  const bool waited = waitpid(child, &status, 0) == child;
  ::chmod(dir.c_str(), 0755);
  return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WriteOutputFile, AFolderThatCannotTakeATemporaryFileIsWrittenInPlace) {
  ScratchDir dir;
  const fs::path locked = dir.path() / "locked";
  fs::create_directories(locked);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path out = locked / "scan.ocr.pdf";
  const std::string previous = "%PDF-1.7 a previous output, longer than the new bytes";
  write_file(out, previous);
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  const ino_t inode = status_of(out).st_ino;

  // The write is cut off by a file-size limit, as a full disk would cut it:
  // the old bytes stay whole. Then, without the limit, the file is rewritten.
  const int status = in_child_without_folder_access(locked, {out}, [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string big(4096, 'x');
    const rlimit limit{1000, 1000};
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Result<void> cut = write_output_file(out, big);
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    if (cut) return 1;
    if (read_file(out) != previous) return 2;
    if (!write_output_file(out, kText)) return 3;
    // A new file cannot be made there at all.
    const Result<void> fresh = write_output_file(out.parent_path() / "new.pdf", kText);
    const Error::Io* io = fresh ? nullptr : fresh.error().get_if<Error::Io>();
    if (io == nullptr || io->source.errnum() != EACCES) return 4;
    return 0;
  });
  ASSERT_NE(status, 90) << "could not drop privileges";
  EXPECT_EQ(status, 0) << "1: the cut write succeeded; 2: it tore the file; 3: the write failed; "
                          "4: a new file did not fail with EACCES";
  EXPECT_EQ(read_file(out), kText);
  EXPECT_EQ(status_of(out).st_ino, inode);
  EXPECT_EQ(status_of(out).st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"scan.ocr.pdf"});
}

}  // namespace
}  // namespace core
