/* Exits 0 when the file its argument names holds the embedded bytes, read
   through the header's unsigned view, and starts as a PNG does; otherwise
   says where it differs and exits 1. */
#include <stdio.h>

#include "blob.h"

int main(int argc, char **argv) {
  FILE *file = argc == 2 ? fopen(argv[1], "rb") : NULL;
  size_t count = 0;
  int byte;
  if (!file) {
    fprintf(stderr, "usage: check FILE\n");
    return 1;
  }
  if (blob_bytes()[0] != 0x89 || blob_bytes()[1] != 'P') {
    fprintf(stderr, "the array does not start as a PNG does\n");
    return 1;
  }
  while ((byte = getc(file)) != EOF) {
    if (count == blob_size() || blob_bytes()[count] != byte) {
      fprintf(stderr, "byte %lu differs\n", (unsigned long)count);
      return 1;
    }
    ++count;
  }
  if (count != blob_size()) {
    fprintf(stderr, "the array has %lu bytes, the file %lu\n", (unsigned long)blob_size(),
            (unsigned long)count);
    return 1;
  }
  return 0;
}
