#include <cstdio>

int main() {
  std::puts("pylora");
  return 0;
}
