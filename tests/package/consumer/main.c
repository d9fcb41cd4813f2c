/* Links the installed library and calls it: prints what RaZuzozEderad_GetInfo returns. */
#include <stdio.h>

#include "RaZuzozEderad.h"

int main(void) {
  int info = RaZuzozEderad_GetInfo();
  printf("RaZuzozEderad_GetInfo %d\n", info);
  return info == 5530071 ? 0 : 1;
}
