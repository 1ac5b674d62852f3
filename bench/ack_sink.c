/* A peer for the whole-process benchmark that acknowledges without parsing: it reads each request
 * line, copies the request id from the line's start (the hook and the forwarder both write
 * {"id":"..." first, keys being in order) and answers an acknowledgement under that id, so the
 * timings measure the clients and not a server's JSON work. One connection at a time; stops on
 * SIGTERM or SIGINT and removes its socket.
 * Usage: ack_sink SOCKET_PATH      Build: cc -O2 -o ack_sink bench/ack_sink.c */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#define MAX_LINE (4194304 + 1)

static volatile sig_atomic_t stopping = 0;
static void on_stop(int sig) { (void)sig; stopping = 1; }

static char line[MAX_LINE];

static void serve(int fd) {
  size_t size = 0;
  while (size < sizeof line) {
    ssize_t n = read(fd, line + size, sizeof line - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    size += (size_t)n;
    if (memchr(line + size - (size_t)n, '\n', (size_t)n)) break;
  }
  static const char prefix[] = "{\"id\":\"";
  if (size < sizeof prefix || memcmp(line, prefix, sizeof prefix - 1) != 0) return;
  const char* id = line + sizeof prefix - 1;
  const char* end = memchr(id, '"', size - (sizeof prefix - 1));
  if (end == NULL || end - id > 200) return;
  char answer[512];
  int len = snprintf(answer, sizeof answer,
                     "{\"id\":\"%.*s\",\"ok\":true,\"protocol\":\"vesk.protocol/2\",\"result\":{},\"type\":\"response\"}\n",
                     (int)(end - id), id);
  for (int off = 0; off < len;) {
    ssize_t n = write(fd, answer + off, (size_t)(len - off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += (int)n;
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
    return 2;
  }
  struct sigaction sa = {0};
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);
  signal(SIGPIPE, SIG_IGN);
  struct sockaddr_un address = {0};
  address.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
  strcpy(address.sun_path, argv[1]);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 64) != 0) {
    perror("ack_sink");
    return 2;
  }
  while (!stopping) {
    int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    serve(fd);
    close(fd);
  }
  unlink(argv[1]);
  return 0;
}
