/* The quick start of kdrx: open an RX board on the LAN, read its firmware
 * version, write a few bytes into its memory, read them back and close.
 *
 *   quickstart [ADDRESS]
 *
 * ADDRESS is "host" or "host:port"; the default 127.0.0.1 is where a
 * simulated board started with a plain `rxsim` listens. Exit status 0 when
 * every step succeeded. */
#include <kdrx/kdrx.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    fprintf(stderr, "usage: %s [ADDRESS]\n", argv[0]);
    return 2;
  }
  const char *address = argc == 2 ? argv[1] : "127.0.0.1";

  KD_HANDLE board;
  KD_STATUS status = KD_RX_OpenByAddrA(&board, address, KD_IF_LAN);
  if (status != KD_OK) {
    fprintf(stderr, "cannot open the board at %s: status 0x%08X\n", address, status);
    return 1;
  }

  uint32_t version = 0;
  status = KD_RX_GetFirmwareVersion(board, &version);
  if (status == KD_OK) printf("firmware version 0x%08X\n", version);

  const char message[] = "Hello, board";
  char back[sizeof message] = {0};
  if (status == KD_OK) status = KD_RX_WriteData(board, 0x1000, message, sizeof message, 0);
  if (status == KD_OK) status = KD_RX_ReadData(board, 0x1000, back, sizeof back, 0);
  if (status == KD_OK) printf("read back \"%s\"\n", back);

  const KD_STATUS closed = KD_RX_Close(board);
  if (status != KD_OK || closed != KD_OK) {
    fprintf(stderr, "the session failed: status 0x%08X, close 0x%08X\n", status, closed);
    return 1;
  }
  if (memcmp(message, back, sizeof message) != 0) {
    fprintf(stderr, "the board's memory did not give back what was written\n");
    return 1;
  }
  return 0;
}
