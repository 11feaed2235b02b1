#include "screens/boot.h"

#include <string_view>

#include "base/decimal.h"
#include "base/run.h"
#include "base/version.h"
#include "console/console.h"
#include "store/store.h"

namespace {

constexpr char kNoMessage[] = "No message pending.  Type quilmark --help for help.";

// The count after the heading, "(1 of 3)": the longest, with every digit and the sign that more
// follow than were counted.
constexpr std::string_view kCountHead = "(1 of ";
constexpr std::size_t kCountCapacity = kCountHead.size() + kDecimalCapacity + sizeof "+)" - 1;

// The count that follows the heading: empty with one message pending; otherwise "(1 of 3)", or
// "(1 of 42+)" when the data goes on beyond the messages counted.
std::string_view FormatMessageCount(const MessageCount& pending, char (&out)[kCountCapacity]) {
  if (pending.count <= 1 && !pending.more_follow) return {};
  std::size_t n = 0;
  for (char c : kCountHead) out[n++] = c;
  n += FormatDecimal(out + n, pending.count);
  if (pending.more_follow) out[n++] = '+';
  out[n++] = ')';
  return {out, n};
}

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
  MessageCount pending;
  if (!ReadMessage(&pending)) {
    SetTextColor(kLightMagenta);
    WriteLine(kNoMessage);
    CheckIo(kSiteNoFileLine);
    EndRun(0);
  }
  if (MessageFileSize() > 0) {
    char count[kCountCapacity];
    SetTextColor(kYellow);
    WriteLine("Message: ", FormatMessageCount(pending, count));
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
