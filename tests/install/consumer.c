/* A plain C program built against the installed headers and library. */
#include <stdio.h>
#include <string.h>

#include "bignum/tkmem.h"

int main(void) {
  char *p = (char *)tkmem_alloc(16);
  if (p == NULL) return 1;
  tkmem_str_copy(p, "tkcrypt");
  if (tkmem_str_length(p) != 7) return 2;
  tkmem_fill(p, 0, 16);
  tkmem_free(p);
  puts("ok");
  return 0;
}
