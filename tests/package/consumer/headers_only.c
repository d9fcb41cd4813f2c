/* Only the header: the types a host that loads the library at run time declares its calls with. */
#include <stdio.h>

#include "RaZuzozEderad.h"

static int Connected(int syncMode) {
  return syncMode < 0;
}

int main(void) {
  RaZuzozEderad_ConnectedCB connected = Connected;
  printf("headers only: %d\n", connected(1));
  return 0;
}
