// Process start-up: keep the standard streams open, let writes to a closed
// pipe fail with an error instead of killing the process, and install the
// guards that report a stack overflow or an uncaught failed allocation;
// then hand over to the front end.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "cli/main.h"
#include "cli/process_guards.h"

int main(int argc, char** argv) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      // A closed standard stream would otherwise be taken by the next file we open.
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd != -1 && null_fd != fd) close(null_fd);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  cli::install_process_guards();
  return cli::main(argc, argv);
}
