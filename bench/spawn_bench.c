/* Interleaved whole-process timing: runs each command in turn, round after round, with the
 * payload file on standard input, and prints per command the median wall time, peak RSS and
 * minor page faults, and the ratio of its median to the first command's.
 * Usage: spawn_bench PAYLOAD ROUNDS CMD [CMD...]   (a CMD is one word: a program path; extra
 * arguments are separated by '|', e.g. "./vesk-tui-hook|claude-code|Stop"). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s PAYLOAD ROUNDS CMD...\n", argv[0]);
    return 2;
  }
  const char* payload = argv[1];
  int rounds = atoi(argv[2]), ncmd = argc - 3;
  double *wall = calloc((size_t)(ncmd * rounds), sizeof(double));
  double *rss = calloc((size_t)(ncmd * rounds), sizeof(double));
  double *flt = calloc((size_t)(ncmd * rounds), sizeof(double));
  char*** args = calloc((size_t)ncmd, sizeof(char**));
  for (int c = 0; c < ncmd; c++) {
    args[c] = calloc(16, sizeof(char*));
    char* s = strdup(argv[3 + c]);
    int k = 0;
    for (char* tok = strtok(s, "|"); tok && k < 15; tok = strtok(NULL, "|")) args[c][k++] = tok;
  }
  int failures = 0;
  for (int r = 0; r < rounds; r++) {
    for (int c = 0; c < ncmd; c++) {
      int in = open(payload, O_RDONLY);
      int out = open("/dev/null", O_WRONLY);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_adddup2(&fa, in, 0);
      posix_spawn_file_actions_adddup2(&fa, out, 1);
      struct timespec t0, t1;
      clock_gettime(CLOCK_MONOTONIC, &t0);
      pid_t pid;
      if (posix_spawnp(&pid, args[c][0], &fa, NULL, args[c], environ) != 0) {
        perror(args[c][0]);
        return 2;
      }
      int status;
      struct rusage ru;
      wait4(pid, &status, 0, &ru);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures++;
      posix_spawn_file_actions_destroy(&fa);
      close(in);
      close(out);
      int i = c * rounds + r;
      wall[i] = (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6;
      rss[i] = (double)ru.ru_maxrss;
      flt[i] = (double)ru.ru_minflt;
    }
  }
  double base = 0;
  printf("%-60s %12s %8s %12s %10s\n", "command", "median ms", "ratio", "peak KiB", "minflt");
  for (int c = 0; c < ncmd; c++) {
    double w = median(wall + c * rounds, rounds);
    if (c == 0) base = w;
    printf("%-60s %12.3f %8.2f %12.0f %10.0f\n", argv[3 + c], w, w / base, median(rss + c * rounds, rounds),
           median(flt + c * rounds, rounds));
  }
  if (failures) fprintf(stderr, "%d runs exited non-zero\n", failures);
  return failures ? 1 : 0;
}
