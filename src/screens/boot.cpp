#include "screens/boot.h"

#include "console/console.h"
#include "main/run.h"
#include "store/store.h"

namespace {

constexpr char kNoMessage[] = "No message pending.  Type QUILMARK ? for help.";

}  // namespace

// The text is drawn on black, painted behind it, so that it reads alike on dark and light
// terminals; the rest of each row stays the terminal's own.
void ShowBanner() {
  SetBackground(kBlack);
  SetTextColor(kWhite);
  WriteLine("QUILMARK ", VersionText);
  CheckIo(kSiteBannerLine);
}

void ShowPendingMessage() {
  SetBackground(kBlack);
  if (!ReadMessage()) {
    SetTextColor(kLightMagenta);
    WriteLine(kNoMessage);
    CheckIo(kSiteNoFileLine);
    EndRun(0);
  }
  if (MessageFileSize() > 0) {
    SetTextColor(kYellow);
    WriteLine("Message: ");
    CheckIo(kSiteHeadingLine);
    SetTextColor(kLightRed);
    WriteMessageLine(MessageLines[0].View());
    CheckIo(kSiteMessageLine1);
    WriteMessageLine(MessageLines[1].View());
    CheckIo(kSiteMessageLine2);
    WriteMessageLine(MessageLines[2].View());
    CheckIo(kSiteMessageLine3);
    SetTextColor(kWhite);
    WriteText("Press return to keep message, 'D' to delete.");
    CheckIo(kSiteKeepPrompt);
    // Keys typed before the prompt appeared belong to the shell: they are left unread, and the
    // message is kept. Only a key pressed after the prompt can delete it.
    if (IsInputWaiting()) return;
    const char32_t answer = UpcaseLetter(ReadKey());
    CheckIo(kSiteKeepKey);
    if (answer == 'D') ClearMessage();
    return;
  }
  SetTextColor(kWhite);
  WriteLine(kNoMessage);
  CheckIo(kSiteEmptyLine);
}
