/* The floor of `factory batch`: COUNT libsodium key pairs, the manifest text
 * in the agent's layout, written once the way the agent writes it.
 *   floor_batch COUNT OUTPUT */
#include <libgen.h>
#include <sodium.h>
#include <time.h>

#include "floor_common.h"

int main(int argc, char **argv) {
  /* Any argument shape other than COUNT and OUTPUT exits with status 2, as does a count below 1 or
     a failed libsodium start, all before anything is allocated or written. */
  if (argc != 3) return 2;
  /* atol gives 0 for text that is not a number, so such a COUNT is refused by the check below. */
  const long count = atol(argv[1]);
  if (count < 1 || sodium_init() < 0) return 2;

  /* One device is under 300 bytes of text. */
  const size_t cap = 256 + (size_t)count * 320;
  /* For COUNT 3 the buffer is 256 + 3 * 320 = 1216 bytes: 256 for the opening and closing text,
     320 for each device record. */
  char *text = malloc(cap);
  if (!text) die("malloc");
  size_t len = 0;
  struct timespec now;
  /* The clock is read once, so the manifest carries one generated_at: UTC fields with nine
     fraction digits and a fixed +00:00 offset. */
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  gmtime_r(&now.tv_sec, &tm);
  len += (size_t)snprintf(text + len, cap - len,
                          "{\n  \"version\": 1,\n  \"generated_at\": \"%04d-%02d-%02dT%02d:%02d:%02d.%09ld+00:00\",\n"
                          "  \"tenant\": \"acme\",\n  \"devices\": [\n",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          now.tv_nsec);
  /* Devices are numbered from 1 and padded to six digits, so i = 7 gives VAXEL-000007 and
     vaxel-VAXEL-000007; only the last record has no trailing comma, which keeps the array valid
     JSON. */
  for (long i = 1; i <= count; ++i) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    /* 48 bytes hold the 43 characters of 32 bytes in unpadded base64url plus the NUL. */
    char pub[48], priv[48];
    b64url(pk, sizeof pk, pub);
    b64url(sk, crypto_sign_SEEDBYTES, priv);  /* the seed is the first half */
    len += (size_t)snprintf(text + len, cap - len,
                            "    {\n      \"device_id\": \"vaxel-VAXEL-%06ld\",\n"
                            "      \"factory_serial\": \"VAXEL-%06ld\",\n      \"public_key\": \"%s\",\n"
                            "      \"label\": \"VAXEL VAXEL-%06ld\",\n      \"private_key\": \"%s\"\n    }%s\n",
                            i, i, pub, i, priv, i < count ? "," : "");
    /* The secret key on the stack is wiped each round once its seed is in the text. */
    sodium_memzero(sk, sizeof sk);
  }
  len += (size_t)snprintf(text + len, cap - len, "  ]\n}");

  /* dirname and basename may change their argument, so each gets its own copy of OUTPUT. */
  char dir_buf[4096], name_buf[4096];
  snprintf(dir_buf, sizeof dir_buf, "%s", argv[2]);
  snprintf(name_buf, sizeof name_buf, "%s", argv[2]);
  /* Mode 0600 because the text holds every private seed. */
  replace_file(dirname(dir_buf), basename(name_buf), text, len, 0600);
  /* Only the len bytes written are wiped, which covers every seed. */
  sodium_memzero(text, len);
  free(text);
  /* pubkey_csv is printed as null since no CSV is written. */
  printf("{\n  \"count\": %ld,\n  \"manifest\": \"%s\",\n  \"ok\": true,\n  \"pubkey_csv\": null,\n"
         "  \"tenant\": \"acme\"\n}\n",
         count, argv[2]);
  return 0;
}
