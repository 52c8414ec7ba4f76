/* Prints the embedded bytes in hexadecimal through the header's unsigned
   view, as many as sizeof gives, after checking that its size agrees. */
#include <stdio.h>

#include "blob.h"

int main(void) {
  size_t i;
  if (blob_size() != sizeof blob) return 1;
  for (i = 0; i < sizeof blob; ++i) printf("%02x", blob_bytes()[i]);
  printf("\n");
  return 0;
}
