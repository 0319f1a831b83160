/* The floor of `status` with Tolva refusing connections: read config.json,
 * stat pin.hash, one TCP connect that is refused, print the JSON.
 *   floor_status CONFIG_DIR */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "floor_common.h"

/* The string value of "name" in the config text (no escapes in the bench's
 * config). */
static void member(const char *text, const char *name, char *out, size_t cap) {
  /* The quoted name is searched, then the first quote after it opens the value: in "tenant":
     "acme" the colon and space are skipped and acme is copied. */
  char key[64];
  snprintf(key, sizeof key, "\"%s\"", name);
  const char *p = strstr(text, key);
  /* out is emptied first, so a missing name, an unclosed value or one of cap bytes or more all
     leave an empty string. */
  out[0] = '\0';
  if (!p) return;
  p = strchr(p + strlen(key), '"');
  if (!p) return;
  const char *end = strchr(++p, '"');
  if (!end || (size_t)(end - p) >= cap) return;
  memcpy(out, p, (size_t)(end - p));
  out[end - p] = '\0';
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  char path[4096], text[65536], device_id[256], tenant[256], url[512];
  snprintf(path, sizeof path, "%s/config.json", argv[1]);
  read_file(path, text, sizeof text);
  member(text, "device_id", device_id, sizeof device_id);
  member(text, "tenant", tenant, sizeof tenant);
  member(text, "tolva_url", url, sizeof url);

  /* http://a.b.c.d:port */
  const char *host = strstr(url, "://");
  /* Without a scheme the whole URL is taken as the host. */
  host = host ? host + 3 : url;
  char addr[64] = "127.0.0.1";
  int port = 80;
  const char *colon = strchr(host, ':');
  if (colon && (size_t)(colon - host) < sizeof addr) {
    memcpy(addr, host, (size_t)(colon - host));
    addr[colon - host] = '\0';
    port = atoi(colon + 1);
  }
  struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  /* Only a dotted IPv4 address is understood here; no host name is resolved. */
  inet_pton(AF_INET, addr, &sa.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  /* One blocking connect; the socket is closed either way and only whether it succeeded is kept. */
  int connected = connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0;
  close(fd);

  snprintf(path, sizeof path, "%s/pin.hash", argv[1]);
  struct stat st;
  /* Only the existence of pin.hash counts; its contents are never read. */
  int pin = stat(path, &st) == 0;

  /* enrolled is always printed true; deployment_mode is null when the connect failed, which is the
     refused case this program times. */
  printf("{\n  \"device_id\": \"%s\",\n  \"tenant\": \"%s\",\n  \"tolva_url\": \"%s\",\n"
         "  \"enrolled\": true,\n  \"pin_required\": %s,\n  \"deployment_mode\": %s,\n"
         "  \"device_trust_enabled\": null\n}\n",
         device_id, tenant, url, pin ? "true" : "false", connected ? "\"?\"" : "null");
  return 0;
}
