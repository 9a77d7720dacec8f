#include <cstdio>

int main() {
  std::fputs("usage: tm COMMAND\n", stderr);
  return 2;
}
