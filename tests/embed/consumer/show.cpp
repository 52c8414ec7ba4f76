// Prints the embedded bytes in hexadecimal, as many as sizeof gives.
#include <cstdio>

#include "blob.h"

int main() {
  for (char byte : blob) std::printf("%02x", static_cast<unsigned char>(byte));
  std::printf("\n");
}
