/* Prints the embedded bytes in hexadecimal, as many as sizeof gives. */
#include <stdio.h>

#include "blob.h"

int main(void) {
  for (size_t i = 0; i < sizeof blob; ++i) printf("%02x", (unsigned char)blob[i]);
  printf("\n");
  return 0;
}
