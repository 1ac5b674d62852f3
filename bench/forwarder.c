/* The floor of the hook's job, for the whole-process benchmark: reads the payload, wraps it
 * unparsed as the payload of a minimal journal event in the same request envelope, sends it to
 * $VESK_TUI_SOCKET and waits for the response line. No normalising, no redaction, no retries.
 * Build: cc -O2 -static -o forwarder bench/forwarder.c */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#define MAX_PAYLOAD (1048576 + 1)

static char payload[MAX_PAYLOAD];

int main(void) {
  const char *path = getenv("VESK_TUI_SOCKET");
  if (path == NULL || *path == '\0') return 0;
  size_t size = 0;
  for (;;) {
    ssize_t n = read(0, payload + size, sizeof payload - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return perror("forwarder: read"), 1;
    if (n == 0) break;
    size += (size_t)n;
    if (size == sizeof payload) return fputs("forwarder: payload too large\n", stderr), 1;
  }
  if (size == 0) memcpy(payload, "{}", size = 2);
  /* A raw line feed can only be whitespace in valid JSON; the request line must hold none. */
  for (char *p = payload; (p = memchr(p, '\n', size - (size_t)(p - payload))) != NULL;) *p = ' ';

  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != sizeof random) return perror("forwarder: getrandom"), 1;
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", random[i]);

  char prefix[256], suffix[256];
  int prefix_len = snprintf(prefix, sizeof prefix,
                            "{\"id\":\"request_%s\",\"idempotency_key\":\"mutation_%s\","
                            "\"operation\":\"session.journal.append\",\"params\":{\"event\":{"
                            "\"kind\":\"agent.state.changed\",\"manifest_version\":1,\"payload\":",
                            hex, hex);
  int suffix_len = snprintf(suffix, sizeof suffix,
                            ",\"producer_id\":\"vesk_agent\",\"schema_version\":1,\"sensitivity\":\"sensitive\","
                            "\"subjects\":[]},\"machine\":\"current\",\"session\":\"current\"},"
                            "\"protocol\":\"vesk.protocol/2\",\"type\":\"request\"}\n");

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (fd < 0 || strlen(path) >= sizeof address.sun_path) return fputs("forwarder: bad socket\n", stderr), 1;
  strcpy(address.sun_path, path);
  struct timeval timeout = {4, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) return perror("forwarder: connect"), 1;

  struct iovec parts[3] = {{prefix, (size_t)prefix_len}, {payload, size}, {suffix, (size_t)suffix_len}};
  int part = 0;
  while (part < 3) {
    ssize_t n = writev(fd, parts + part, 3 - part);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return perror("forwarder: write"), 1;
    while (part < 3 && (size_t)n >= parts[part].iov_len) n -= (ssize_t)parts[part++].iov_len;
    if (part < 3) {
      parts[part].iov_base = (char *)parts[part].iov_base + n;
      parts[part].iov_len -= (size_t)n;
    }
  }

  /* Keeps only the start of the line: enough to see the acknowledgement. */
  char response[4096];
  size_t kept = 0;
  for (;;) {
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fputs("forwarder: no complete response\n", stderr), 1;
    size_t copy = (size_t)n < sizeof response - 1 - kept ? (size_t)n : sizeof response - 1 - kept;
    memcpy(response + kept, chunk, copy);
    kept += copy;
    if (memchr(chunk, '\n', (size_t)n) != NULL) break;
  }
  response[kept] = '\0';
  close(fd);
  if (strstr(response, "\"ok\":true") == NULL) return fprintf(stderr, "forwarder: %s", response), 1;
  return 0;
}
