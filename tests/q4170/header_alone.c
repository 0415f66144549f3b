/* The public headers compile on their own as C; run, it prints the profile
 * results of the store as the library opened it (2 when it could not). */
#include "qcommon/qcommon.h"
#include "qcommon/usbq4170.h"

#include <stdio.h>

int main(void) {
  int32_t number = 0;
  printf("read=%d write=%d\n", (int)Q4170_ReadProfileIntA("Option", "DHCP", &number),
         (int)Q4170_WriteProfileIntA("Option", "DHCP", 1));
  return 0;
}
