#include "screens/setup.h"

#include "base/run.h"
#include "base/version.h"
#include "base/widths.h"
#include "console/console.h"
#include "screens/entry.h"

namespace {

// The menu on a cleared screen, painted black, so that it reads alike on dark and light
// terminals, up to the option's prompt.
void DrawMenu() {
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
}

constexpr FullScreen kMenuScreen = {"the setup menu", kMenuScreenColumns, kMenuScreenRows,
                                    DrawMenu};

}  // namespace

void SetupMenu() {
  // On the alternate screen, so that the shell's screen comes back when it returns.
  EnterFullScreen(kMenuScreen);
  DrawMenu();
  const char32_t answer = UpcaseLetter(ReadAnswer());
  CheckIo(kSiteMenuAnswer);
  if (answer == 'N') EnterNewMessage();
  // What the run writes next follows on the shell's screen.
  LeaveFullScreen();
  CheckIo(kSiteMenuReturn);
}
