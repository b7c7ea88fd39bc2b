/*
 * Forks a child that exits at once and reaps it before handing out its id.
 */
#include "testkit/lib/ended_process.h"

#include <sys/wait.h>
#include <unistd.h>

namespace tvl::testkit {

long ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<long>(child);
}

}  // namespace tvl::testkit
