// Loaded into arvale-admin by its kill tests (LD_PRELOAD): the process kills itself
// with SIGKILL the moment it has flushed the ARVALE_KILL_AT_LINE-th line of its
// standard output (the tool flushes each line it says), so that a kill lands at the
// same point of the work on every run, whatever the machine's speed.

#include <dlfcn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

extern "C" int fflush(FILE* stream) {
  using Flush = int (*)(FILE*);
  static const Flush real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fflush"));
  static long flushed = 0;
  const int result = real(stream);
  if (stream == stdout) {
    static const char* const at = std::getenv("ARVALE_KILL_AT_LINE");
    if (at && ++flushed == std::atol(at)) std::raise(SIGKILL);
  }
  return result;
}
