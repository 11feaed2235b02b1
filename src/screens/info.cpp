#include "screens/info.h"

#include "console/console.h"
#include "main/run.h"

namespace {

void UseInfoColors() {
  SetTextColor(7);
  SetBackground(0);
}

}  // namespace

void ShowHelp() {
  UseInfoColors();
  WriteLine("Quilmark ", VersionText.View());
  CheckIo(kSiteHelpTitle);
  constexpr std::string_view kLines[12] = {
      "",
      "For more in depth help, please refer to the documentation included with",
      "Quilmark.",
      "",
      "Usage: QUILMARK [Command]",
      "",
      "Commands:",
      " [N]ew Message",
      " [S]etup of Quilmark",
      " [?]Help for Quilmark",
      " [V]ersion information",
      " [P]rint currently stored message",
  };
  for (int i = 0; i < 12; ++i) {
    WriteLine(kLines[i]);
    CheckIo(NthSite(kSiteHelpLine2, i));
  }
  EndRun(0);
}

void ShowVersion() {
  UseInfoColors();
  WriteLine("Quilmark Revision ", VersionText.View());
  CheckIo(kSiteVersionTitle);
  WriteLine("");
  CheckIo(kSiteVersionGap);
  WriteLine("Version: ", VersionText.View());
  CheckIo(kSiteVersionNumber);
  WriteLine("Released: ", ReleaseDate.View());
  CheckIo(kSiteVersionDate);
  EndRun(0);
}
