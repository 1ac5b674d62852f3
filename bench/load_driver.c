/* Runs the hook N times, C at a time, as agents run it: each run is a process with its own payload
 * on standard input, and each payload names a session of its own (PREFIX-INDEX), which the journal
 * keeps, so a run can be found in the journal afterwards. Events cycle through five kinds.
 * Prints one line per finished run, flushed at once so that a watcher can follow the progress:
 *   INDEX EXIT_STATUS LATENCY_US FIRST_LINE_OF_STDERR
 * (exit status -1: killed by a signal; latency from spawn to exit).
 * Usage: load_driver HOOK N C PREFIX   (VESK_TUI_SOCKET comes from the environment) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static const char* const EVENTS[] = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop"};

struct run {
  pid_t pid;
  int err_fd;
  int index;
  struct timespec start;
};

static long elapsed_us(const struct timespec* from, const struct timespec* to) {
  return (to->tv_sec - from->tv_sec) * 1000000L + (to->tv_nsec - from->tv_nsec) / 1000L;
}

static int start_run(const char* hook, const char* prefix, int index, struct run* run) {
  const char* event = EVENTS[index % 5];
  char payload[512];
  int length = snprintf(payload, sizeof payload,
                        "{\"session_id\":\"%s-%d\",\"cwd\":\"/w\",\"hook_event_name\":\"%s\","
                        "\"tool_name\":\"Bash\",\"tool_use_id\":\"toolu_%d\"}",
                        prefix, index, event, index);
  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char* argv[] = {(char*)hook, "claude-code", (char*)event, NULL};
  clock_gettime(CLOCK_MONOTONIC, &run->start);
  int rc = posix_spawn(&run->pid, hook, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(err[0]);
    errno = rc;
    return -1;
  }
  /* The payload is far below a pipe's capacity, so this write never waits for the hook. */
  if (write(in[1], payload, (size_t)length) != length) perror("write payload");
  close(in[1]);
  run->err_fd = err[0];
  run->index = index;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s HOOK N C PREFIX\n", argv[0]);
    return 2;
  }
  const char* hook = argv[1];
  int n = atoi(argv[2]), c = atoi(argv[3]);
  const char* prefix = argv[4];
  if (n < 1 || c < 1) return 2;
  struct run* runs = calloc((size_t)c, sizeof *runs);
  int running = 0, next = 0;
  while (next < n || running > 0) {
    while (running < c && next < n) {
      int slot = 0;
      while (runs[slot].pid != 0) slot++;
      if (start_run(hook, prefix, next, &runs[slot]) != 0) {
        perror("spawn hook");
        return 1;
      }
      next++;
      running++;
    }
    int status;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      perror("waitpid");
      return 1;
    }
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    for (int slot = 0; slot < c; slot++) {
      if (runs[slot].pid != pid) continue;
      /* The hook writes at most one short line, which the pipe holds until now. */
      char message[1024] = "";
      ssize_t got = read(runs[slot].err_fd, message, sizeof message - 1);
      message[got > 0 ? got : 0] = '\0';
      message[strcspn(message, "\n")] = '\0';
      close(runs[slot].err_fd);
      printf("%d %d %ld %s\n", runs[slot].index, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
             elapsed_us(&runs[slot].start, &end), message);
      fflush(stdout);
      runs[slot].pid = 0;
      running--;
      break;
    }
  }
  free(runs);
  return 0;
}
