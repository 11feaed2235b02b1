/* Times two commands in interleaved pairs, each run in a fresh pseudo-terminal, and prints the
   median wall time of each in nanoseconds and the median of the pairs' ratios:
     walltime PAIRS PROMPT -- COMMAND_A ... -- COMMAND_B ...
   When either command's output shows PROMPT (empty: never), Enter is typed, as a user answers it.
   The commands inherit this program's environment and directory. A run is timed from the fork to
   the reaping of the child. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Runs argv in a new pseudo-terminal; returns its wall time in ns, or -1 when it failed. */
static long long run_once(char** argv, const char* prompt) {
  char seen[8192];
  size_t seen_length = 0;
  int answered = prompt[0] == '\0';
  int master;
  long long start = now_ns();
  pid_t pid = forkpty(&master, NULL, NULL, NULL);
  if (pid < 0) return -1;
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  for (;;) {
    struct pollfd ready = {master, POLLIN, 0};
    int n = poll(&ready, 1, 1000);
    if (n > 0) {
      char buffer[4096];
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      if (!answered) {
        size_t keep = sizeof seen - 1 - seen_length;
        if ((size_t)got < keep) keep = (size_t)got;
        memcpy(seen + seen_length, buffer, keep);
        seen_length += keep;
        seen[seen_length] = '\0';
        if (strstr(seen, prompt) != NULL) {
          ssize_t put = write(master, "\r", 1);
          (void)put;
          answered = 1;
        }
      }
    } else if (n == 0) {
      if (waitpid(pid, &status, WNOHANG) == pid) goto reaped;
    }
  }
  if (waitpid(pid, &status, 0) != pid) return -1;
reaped:;
  long long elapsed = now_ns() - start;
  close(master);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return elapsed;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a;
  double y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, compare);
  return count % 2 != 0 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 6 || strcmp(argv[3], "--") != 0) {
    fprintf(stderr, "usage: walltime PAIRS PROMPT -- COMMAND_A ... -- COMMAND_B ...\n");
    return 2;
  }
  int pairs = atoi(argv[1]);
  const char* prompt = argv[2];
  char** a = argv + 4;
  char** b = NULL;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  }
  if (pairs < 1 || b == NULL || b[0] == NULL) return 2;
  double* time_a = calloc((size_t)pairs, sizeof *time_a);
  double* time_b = calloc((size_t)pairs, sizeof *time_b);
  double* ratio = calloc((size_t)pairs, sizeof *ratio);
  if (time_a == NULL || time_b == NULL || ratio == NULL) return 2;
  for (int i = 0; i < pairs; ++i) {
    /* Alternate which command of the pair runs first. */
    long long ta, tb;
    if (i % 2 == 0) {
      ta = run_once(a, prompt);
      tb = run_once(b, prompt);
    } else {
      tb = run_once(b, prompt);
      ta = run_once(a, prompt);
    }
    if (ta < 0 || tb < 0) {
      fprintf(stderr, "walltime: a run failed in pair %d\n", i);
      return 1;
    }
    time_a[i] = (double)ta;
    time_b[i] = (double)tb;
    ratio[i] = (double)ta / (double)tb;
  }
  printf("%.0f %.0f %.4f\n", median(time_a, pairs), median(time_b, pairs), median(ratio, pairs));
  return 0;
}
