/* Prints the embedded bytes in hexadecimal through the header's unsigned
   view, as many as sizeof gives, after checking that its size agrees. */
#include <stdio.h>

#include "blob.h"

/* The header's size macro is a constant for the preprocessor and for array
   bounds. */
#if blob_SIZE < 1
#error "blob_SIZE is no size"
#endif
typedef char blob_size_agrees[sizeof blob == blob_SIZE ? 1 : -1];

int main(void) {
  size_t i;
  if (blob_size() != sizeof blob) return 1;
  for (i = 0; i < sizeof blob; ++i) printf("%02x", blob_bytes()[i]);
  printf("\n");
  return 0;
}
