/* The least that any program does for the login run as the benchmark measures it: the terminal in
   raw mode, the same screen in one write, one key read, the terminal given back. Its wall time
   against cat's is the floor of that measurement on this machine: no program that waits for the
   key can go below it. */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

static const char kScreen[] =
    "\x1b[?7l\x1b[0;97mQUILMARK 1.0\r\n\x1b[0;93mMessage: \r\n\x1b[0;91mDentist at 4 on "
    "Thursday.\r\nBring the blue folder.\r\nCall Sam back.\r\n\x1b[0;97mPress return to keep "
    "message, 'D' to delete.";
static const char kRestore[] = "\x1b[0m\r\n\x1b[?7h";

int main(void) {
  int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  struct termios found, raw;
  if (tty < 0 || tcgetattr(tty, &found) != 0) return 1;
  raw = found;
  cfmakeraw(&raw);
  tcsetattr(tty, TCSANOW, &raw);
  if (write(tty, kScreen, sizeof kScreen - 1) < 0) return 1;
  char key;
  if (read(tty, &key, 1) < 0) return 1;
  if (write(tty, kRestore, sizeof kRestore - 1) < 0) return 1;
  tcsetattr(tty, TCSANOW, &found);
  close(tty);
  return 0;
}
