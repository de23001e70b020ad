/*
 * Creates a module from KEZDSP_MODULE, prints the provider names, exits 1 without any.
 */
#include <cstdio>

#include "kez/refhost.h"

int main() {
  kez::host::Module module(KEZDSP_MODULE);
  int count = 0;
  for (const auto *p : kez::host::providers()) {
    std::printf("%s\n", p->name().c_str());
    ++count;
  }
  return count > 0 ? 0 : 1;
}
