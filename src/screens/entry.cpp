#include "screens/entry.h"

#include "base/widths.h"
#include "console/console.h"
#include "main/run.h"
#include "store/store.h"

namespace {

constexpr char kFormPrompt[] =
    "Enter new message (3 lines\\80 chars a line) Hit return at the end of each line: ";
constexpr char kRuler[] =
    "[123456789012345678901234567890123456789012345678901234567890123456789012345678]";
static_assert(sizeof kFormPrompt - 1 == kFormWidth && sizeof kRuler - 1 == kFormWidth);
constexpr char kBandCell = static_cast<char>(178);
constexpr int kRulerRow = 5;
constexpr int kFirstBandRow = kRulerRow + 1;

}  // namespace

void EnterNewMessage() {
  if (!CanMoveCursor())
    RefuseRun("the entry form needs a terminal that can move the cursor (TERM=dumb)");
  // On the alternate screen, so that the shell's screen comes back as it was on every way out.
  EnterFullScreen();
  // Nothing is typed for a message that cannot be stored: a message file, or folder, that cannot
  // be written fails at once, as the store would. Without a terminal the form's first statement
  // fails first.
  if (IsConsoleOpen()) CheckMessageFileWritable();
  SetBackground(kBlack);
  ClearScreen();
  SetTextColor(kRed);
  WriteLine("         Quilmark * version ", VersionText);
  CheckIo(kSiteFormTitle);
  SetTextColor(kGreen);
  WriteLine("");
  CheckIo(kSiteFormGap);
  WriteText(kFormPrompt);
  CheckIo(kSiteFormPrompt);
  SetTextColor(kCyan);
  MoveCursor(1, kRulerRow);
  WriteText(kRuler);
  CheckIo(kSiteFormRuler);
  char band[kFormWidth];
  for (char& cell : band) cell = kBandCell;
  for (int k = 0; k < kMessageLineCount; ++k) {
    MoveCursor(1, kFirstBandRow + k);
    WriteText(std::string_view(band, sizeof band));
    CheckIo(NthSite(kSiteFormBand1, k));
  }

  SetBackground(kCyan);
  SetTextColor(kWhite);
  Text lines[kMessageLineCount];
  for (int k = 0; k < kMessageLineCount; ++k) {
    MoveCursor(1, kFirstBandRow + k);
    ReadLine(kStoredLineWidth, lines[k]);
    CheckIo(NthSite(kSiteFormLine1, k));
  }

  SetBackground(kBlack);
  SetTextColor(kLightGrey);
  WriteLine("Quick Preview: ");
  CheckIo(kSitePreviewHeading);
  SetTextColor(kGreen);
  for (int k = 0; k < kMessageLineCount; ++k) {
    WriteLine(lines[k].View());
    CheckIo(NthSite(kSitePreviewLine1, k));
  }
  SetTextColor(kWhite);
  WriteLine("");
  CheckIo(kSitePreviewGap);
  WriteText("Use this message? (Y,N): ");
  CheckIo(kSiteStoreQuestion);
  unsigned char answer = UpcaseLetter(ReadAnswer());
  CheckIo(kSiteStoreAnswer);
  if (answer == 'Y') AppendMessage(lines[0].View(), lines[1].View(), lines[2].View());
  EndRun(0);
}
