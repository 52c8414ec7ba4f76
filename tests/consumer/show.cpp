// Prints the embedded bytes in hexadecimal, as many as sizeof gives.
#include <cstdio>

#include "blob.h"

int main() {
  for (unsigned char byte : blob) std::printf("%02x", byte);
  std::printf("\n");
}
