/* The floor of `init` into a fresh directory: random bytes, the directory,
 * device.key and config.json written the way the agent writes them, the JSON
 * printed.
 *   floor_init CONFIG_DIR */
#include <sys/random.h>

#include "floor_common.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const char *dir = argv[1];
  unsigned char seed[32], id[6];
  if (getrandom(seed, sizeof seed, 0) != sizeof seed || getrandom(id, sizeof id, 0) != sizeof id)
    die("getrandom");
  if (mkdir(dir, 0777) != 0 && errno != EEXIST) die(dir);

  replace_file(dir, "device.key", seed, sizeof seed, 0600);
  char device_id[32];
  snprintf(device_id, sizeof device_id, "vaxel-%02x%02x%02x%02x%02x%02x", id[0], id[1], id[2], id[3], id[4],
           id[5]);
  char config[1024];
  int n = snprintf(config, sizeof config,
                   "{\n  \"device_id\": \"%s\",\n  \"tenant\": \"orvandheim\",\n"
                   "  \"tolva_url\": \"http://127.0.0.1:8080\",\n  \"label\": \"\",\n"
                   "  \"factory_serial\": \"\"\n}",
                   device_id);
  replace_file(dir, "config.json", config, (size_t)n, 0644);

  /* The public key's place in the output: the floor derives none. */
  char key[48];
  b64url(seed, sizeof seed, key);
  printf("{\n  \"config_dir\": \"%s\",\n  \"device_id\": \"%s\",\n  \"ok\": true,\n  \"public_key\": \"%s\"\n}\n",
         dir, device_id, key);
  return 0;
}
