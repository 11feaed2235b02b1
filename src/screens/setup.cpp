#include "screens/setup.h"

#include "console/console.h"
#include "main/run.h"
#include "screens/entry.h"

void SetupMenu() {
  if (!CanMoveCursor())
    RefuseRun("the setup menu needs a terminal that can move the cursor (TERM=dumb)");
  // On the alternate screen, painted black, so that the menu reads alike on dark and light
  // terminals and the shell's screen comes back when it returns.
  EnterFullScreen();
  SetBackground(kBlack);
  SetTextColor(kGreen);
  ClearScreen();
  WriteLine("Configuration mode for QUILMARK ", VersionText);
  CheckIo(kSiteMenuTitle);
  WriteLine("");
  CheckIo(kSiteMenuGap1);
  WriteLine("[N]ew Message");
  CheckIo(kSiteMenuChoice);
  WriteLine("");
  CheckIo(kSiteMenuGap2);
  WriteText("Option: ");
  CheckIo(kSiteMenuOption);
  unsigned char answer = UpcaseLetter(ReadAnswer());
  CheckIo(kSiteMenuAnswer);
  if (answer == 'N') EnterNewMessage();
  // What the run writes next follows on the shell's screen.
  LeaveFullScreen();
  CheckIo(kSiteMenuReturn);
}
