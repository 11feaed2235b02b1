// A program that drives the console's waits, for the tests of what the message store and the
// printer rely on. Each argument is one step, taken in order; each step writes one line when it is
// done, and the run then ends with status 0.
//   await:MS    AwaitReady for input on a pipe that nothing is written to, up to MS ms (-1: no
//               limit): "timed out"
//   ready       AwaitReady for input on a pipe that holds a byte: "ready"
//   check:MS    CheckForBreak called once, then over and over for MS ms: "checked"
//   key         ReadKey: the key code in decimal

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/breaks.h"
#include "base/run.h"
#include "console/console.h"
#include "main/signals.h"

namespace {

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void RunStep(std::string_view step) {
  const std::size_t colon = step.find(':');
  const std::string_view name = step.substr(0, colon);
  const int ms =
      colon == std::string_view::npos ? 0 : std::stoi(std::string(step.substr(colon + 1)));
  int pipe_fds[2];
  if (name == "await" || name == "ready") {
    if (pipe(pipe_fds) != 0) _exit(1);
    if (name == "ready" && write(pipe_fds[1], "x", 1) != 1) _exit(1);
    const bool ready = AwaitReady(pipe_fds[0], POLLIN, name == "ready" ? 5000 : ms);
    WriteLine(ready ? "ready" : "timed out");
  } else if (name == "check") {
    const long long end = NowMs() + ms;
    do {
      CheckForBreak();
    } while (NowMs() < end);
    WriteLine("checked");
  } else if (name == "key") {
    WriteLine(std::to_string(ReadKey()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  HandOverExitSequence(CloseConsole);
  HandOverSignalActions(ActOnSignals);
  InstallRunHandlers();
  if (!OpenConsole(true, false)) return 1;
  WriteLine("probe");
  for (int i = 1; i < argc; ++i) RunStep(argv[i]);
  EndRun(0);
}
