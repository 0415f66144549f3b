/* Prints the current port number of a freshly loaded libkdrx: shows that
 * the settings file named by KDRX_INI is read when the library loads. */
#include <stdio.h>

#include "kdrx/kdrx.h"

int main(void) {
  printf("port=%u\n", KD_RX_GetPortNumber());
  return 0;
}
