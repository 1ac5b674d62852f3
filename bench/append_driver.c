/* Protocol-level load for the journal server (no hook processes, so the figures are the server's),
 * and the disk's own rate of single durable appends to compare them with.
 *   append_driver load SOCKET CLIENTS SECONDS PREFIX
 *       CLIENTS threads, each appending one event after another (a connection per append, as the
 *       hook does) until SECONDS have passed; every acknowledged append is durable.
 *   append_driver sync DIR SECONDS
 *       one writer appending a line of the same size to DIR/sync-probe and fdatasync-ing it, again
 *       and again: the rate a server that syncs each append on its own cannot pass.
 * Prints one line of KEY=VALUE pairs: count, failed, seconds, rate (per second) and the latency
 * percentiles p50, p95, p99 and max in milliseconds (of acknowledgements, or of write+sync). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static const char EVENT[] =
    "{\"kind\":\"agent.turn.completed\",\"manifest_version\":1,\"payload\":{\"adapter\":{\"id\":\"claude-code\","
    "\"version\":1},\"format\":\"vesk.agent-hook.v1\",\"native\":{\"cwd\":\"/w\",\"session_id\":\"%s-%d\"},"
    "\"native_event\":\"Stop\",\"normalized\":{}},\"producer_id\":\"vesk_agent\",\"schema_version\":1,"
    "\"sensitivity\":\"sensitive\",\"subjects\":[{\"id\":\"agenttree_4b08c1afb167544ab76ca333a39aea1d\","
    "\"kind\":\"agent_tree\"}]}";

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct samples {
  double* ms;
  size_t count, capacity;
  long failed;
};

static void add(struct samples* s, double ms) {
  if (s->count == s->capacity) {
    s->capacity = s->capacity ? s->capacity * 2 : 4096;
    s->ms = realloc(s->ms, s->capacity * sizeof *s->ms);
    if (!s->ms) abort();
  }
  s->ms[s->count++] = ms;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double percentile(const struct samples* s, int p) {
  if (s->count == 0) return 0;
  size_t rank = (s->count * (size_t)p + 99) / 100;
  return s->ms[rank == 0 ? 0 : rank - 1];
}

static void report(struct samples* s, double seconds) {
  qsort(s->ms, s->count, sizeof *s->ms, by_value);
  printf("count=%zu failed=%ld seconds=%.2f rate=%.0f p50=%.2f p95=%.2f p99=%.2f max=%.2f\n", s->count, s->failed,
         seconds, (double)s->count / seconds, percentile(s, 50), percentile(s, 95), percentile(s, 99),
         s->count ? s->ms[s->count - 1] : 0.0);
}

struct client {
  const char* socket_path;
  const char* prefix;
  int index;
  double until;
  struct samples samples;
};

/* One append on a connection of its own: 1 when acknowledged, 0 when answered otherwise or cut. */
static int append_once(const char* socket_path, const char* line, size_t length) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
  int ok = 0;
  if (connect(fd, (struct sockaddr*)&address, sizeof address) == 0 &&
      send(fd, line, length, MSG_NOSIGNAL) == (ssize_t)length) {
    char response[4096];
    size_t got = 0;
    for (;;) {
      ssize_t n = recv(fd, response + got, sizeof response - 1 - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += (size_t)n;
      if (memchr(response, '\n', got) || got == sizeof response - 1) break;
    }
    response[got] = '\0';
    ok = strstr(response, "\"ok\":true") != NULL;
  }
  close(fd);
  return ok;
}

static void* run_client(void* arg) {
  struct client* c = arg;
  char event[2048], line[4096];
  for (int n = 0; now_s() < c->until; ++n) {
    char session[64];
    snprintf(session, sizeof session, "%s-%d", c->prefix, c->index);
    snprintf(event, sizeof event, EVENT, session, n);
    int length = snprintf(line, sizeof line,
                          "{\"id\":\"r-%s-%d-%d\",\"idempotency_key\":\"k-%s-%d-%d\",\"operation\":"
                          "\"session.journal.append\",\"params\":{\"event\":%s,\"machine\":\"current\","
                          "\"session\":\"current\"},\"protocol\":\"vesk.protocol/2\",\"type\":\"request\"}\n",
                          c->prefix, c->index, n, c->prefix, c->index, n, event);
    double start = now_s();
    if (append_once(c->socket_path, line, (size_t)length))
      add(&c->samples, (now_s() - start) * 1000);
    else
      c->samples.failed++;
  }
  return NULL;
}

static int load(const char* socket_path, int clients, double seconds, const char* prefix) {
  struct client* all = calloc((size_t)clients, sizeof *all);
  pthread_t* threads = calloc((size_t)clients, sizeof *threads);
  double began = now_s();
  for (int i = 0; i < clients; ++i) {
    all[i] = (struct client){socket_path, prefix, i, began + seconds, {0}};
    if (pthread_create(&threads[i], NULL, run_client, &all[i]) != 0) return 1;
  }
  struct samples merged = {0};
  for (int i = 0; i < clients; ++i) {
    pthread_join(threads[i], NULL);
    for (size_t k = 0; k < all[i].samples.count; ++k) add(&merged, all[i].samples.ms[k]);
    merged.failed += all[i].samples.failed;
  }
  report(&merged, now_s() - began);
  return 0;
}

static int sync_rate(const char* dir, double seconds) {
  char path[4096];
  snprintf(path, sizeof path, "%s/sync-probe", dir);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  char line[900];
  memset(line, 'x', sizeof line - 1);
  line[sizeof line - 1] = '\n';
  struct samples s = {0};
  double began = now_s();
  while (now_s() < began + seconds) {
    double start = now_s();
    if (write(fd, line, sizeof line) != (ssize_t)sizeof line || fdatasync(fd) != 0) {
      perror("write+fdatasync");
      return 1;
    }
    add(&s, (now_s() - start) * 1000);
  }
  report(&s, now_s() - began);
  close(fd);
  unlink(path);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "load") == 0) return load(argv[2], atoi(argv[3]), atof(argv[4]), argv[5]);
  if (argc == 4 && strcmp(argv[1], "sync") == 0) return sync_rate(argv[2], atof(argv[3]));
  fprintf(stderr, "usage: %s load SOCKET CLIENTS SECONDS PREFIX | sync DIR SECONDS\n", argv[0]);
  return 2;
}
