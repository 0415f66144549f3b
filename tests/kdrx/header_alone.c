/* The public header compiles on its own, as C. */
#include "kdrx/kdrx.h"

int header_alone_status_is_32_bits(void) { return sizeof(KD_STATUS) == 4; }
