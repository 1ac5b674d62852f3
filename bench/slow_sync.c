// A slow disk without a slow disk: preloaded (LD_PRELOAD) into a dynamically linked program, makes
// each fdatasync and fsync return VESK_SLOW_SYNC_US microseconds (default 8000) after the real one
// does. Unlike a tracer it costs the program nothing else, so its CPU figures stay its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

static void delay(void) {
  static long us = -1;
  if (us < 0) {
    const char* text = getenv("VESK_SLOW_SYNC_US");
    us = text != NULL ? atol(text) : 8000;
  }
  struct timespec left = {us / 1000000, (us % 1000000) * 1000};
  int saved = errno;
  while (nanosleep(&left, &left) != 0) {
  }
  errno = saved;
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  int result = real(fd);
  delay();
  return result;
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  int result = real(fd);
  delay();
  return result;
}
