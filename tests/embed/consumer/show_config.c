/* Prints the array named config in hexadecimal, after the project's own
   config.h's banner: both headers must be found, the array's through its
   folder. */
#include <stdio.h>

#include "assets/config.h"
#include "config.h"

int main(void) {
  size_t i;
  fputs(CONFIG_BANNER, stdout);
  for (i = 0; i < config_size(); ++i) printf("%02x", config_bytes()[i]);
  printf("\n");
  return 0;
}
