#include "screens/setup.h"

#include "console/console.h"
#include "main/run.h"
#include "screens/entry.h"

void SetupMenu() {
  // The background stays the one in force.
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
}
