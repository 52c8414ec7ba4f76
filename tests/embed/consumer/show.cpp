// Prints the embedded bytes in hexadecimal, as many as sizeof gives, through
// the header's unsigned view, after checking that its size agrees.
#include <cstdio>

#include "blob.h"

int main() {
  if (blob_size() != sizeof blob) return 1;
  for (const unsigned char* byte = blob_bytes(); byte != blob_bytes() + sizeof blob; ++byte) {
    std::printf("%02x", *byte);
  }
  std::printf("\n");
}
