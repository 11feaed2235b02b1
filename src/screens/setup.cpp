#include "screens/setup.h"

#include "base/widths.h"
#include "console/console.h"
#include "main/run.h"
#include "screens/entry.h"

namespace {

// The menu on a cleared screen, in green on the background in force (it is not set), up to the
// option's prompt.
void DrawMenu() {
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
  BeginFullScreen(kMenuScreen);
  DrawMenu();
  const char32_t answer = UpcaseLetter(ReadAnswer());
  CheckIo(kSiteMenuAnswer);
  EndFullScreen();
  if (answer == 'N') EnterNewMessage();
}
