/* Shared by the floor programs: the least a process must do to read, write
 * and print what the agent does, with nothing of the agent around it. */
#ifndef FLOOR_COMMON_H
#define FLOOR_COMMON_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static inline void die(const char *what) {
  fprintf(stderr, "floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

static inline size_t read_file(const char *path, char *buf, size_t cap) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(path);
  size_t len = 0;
  for (;;) {
    ssize_t n = read(fd, buf + len, cap - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die(path);
    if (n == 0) break;
    len += (size_t)n;
  }
  close(fd);
  buf[len] = '\0';
  return len;
}

/* What the agent's file::replace does: temporary file, write, fsync, chmod,
 * rename, fsync of the directory. */
static inline void replace_file(const char *dir, const char *name, const void *bytes, size_t len, mode_t mode) {
  char tmp[4096], path[4096];
  snprintf(tmp, sizeof tmp, "%s/.%s.tmp-XXXXXX", dir, name);
  snprintf(path, sizeof path, "%s/%s", dir, name);
  int fd = mkostemp(tmp, O_CLOEXEC);
  if (fd < 0) die(tmp);
  const char *p = bytes;
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die(tmp);
    p += n;
    len -= (size_t)n;
  }
  if (fsync(fd) != 0 || fchmod(fd, mode) != 0 || close(fd) != 0) die(tmp);
  if (rename(tmp, path) != 0) die(path);
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

static const char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

/* Unpadded base64url of `n` bytes into `out` (4n/3 rounded up, plus NUL). */
static inline void b64url(const unsigned char *in, size_t n, char *out) {
  size_t i = 0, o = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8 | in[i + 2];
    out[o++] = kB64Url[v >> 18 & 63];
    out[o++] = kB64Url[v >> 12 & 63];
    out[o++] = kB64Url[v >> 6 & 63];
    out[o++] = kB64Url[v & 63];
  }
  if (n - i == 1) {
    unsigned v = (unsigned)in[i] << 16;
    out[o++] = kB64Url[v >> 18 & 63];
    out[o++] = kB64Url[v >> 12 & 63];
  } else if (n - i == 2) {
    unsigned v = (unsigned)in[i] << 16 | (unsigned)in[i + 1] << 8;
    out[o++] = kB64Url[v >> 18 & 63];
    out[o++] = kB64Url[v >> 12 & 63];
    out[o++] = kB64Url[v >> 6 & 63];
  }
  out[o] = '\0';
}

#endif
