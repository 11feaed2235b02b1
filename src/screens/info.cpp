/*
 * Writes the help and version screens in light grey on black, checking after each line under that
 * line's own site, then ends the run with 0.
 */
#include "screens/info.h"

#include "base/run.h"
#include "base/version.h"
#include "console/console.h"
#include "screens/help_lines.h"

namespace {

void UseInfoColors() {
  SetTextColor(kLightGrey);
  SetBackground(kBlack);
}

}  // namespace

void ShowHelp() {
  UseInfoColors();
  WriteLine("Quilmark ", VersionText);
  CheckIo(kSiteHelpTitle);
  // A static_assert in help_lines.h holds kHelpLineCount to the table's length, so i stays inside
  // kHelpLines.
  for (int i = 0; i < kHelpLineCount; ++i) {
    WriteLine(kHelpLines[i]);
    CheckIo(NthSite(kSiteHelpLine, i));
  }
  EndRun(0);
}

void ShowVersion() {
  UseInfoColors();
  WriteLine("Quilmark Revision ", VersionText);
  CheckIo(kSiteVersionTitle);
  WriteLine("");
  CheckIo(kSiteVersionGap);
  WriteLine("Version: ", VersionText);
  CheckIo(kSiteVersionNumber);
  WriteLine("Released: ", ReleaseDate);
  CheckIo(kSiteVersionDate);
  EndRun(0);
}
