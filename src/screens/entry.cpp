#include "screens/entry.h"

#include "console/console.h"
#include "main/run.h"
#include "store/store.h"

namespace {

constexpr std::size_t kEnteredLineLimit = 79;
constexpr char kFormPrompt[] =
    "Enter new message (3 lines\\80 chars a line) Hit return at the end of each line: ";
constexpr char kRuler[] =
    "[123456789012345678901234567890123456789012345678901234567890123456789012345678]";
constexpr char kBandCell = static_cast<char>(178);
constexpr int kFirstBandRow = 6;

}  // namespace

void EnterNewMessage() {
  SetBackground(0);
  ClearScreen();
  SetTextColor(4);
  WriteLine("         Quilmark * version ", VersionText.View());
  CheckIo(kSiteFormTitle);
  SetTextColor(2);
  WriteLine("");
  CheckIo(kSiteFormGap);
  WriteText(kFormPrompt);
  CheckIo(kSiteFormPrompt);
  SetTextColor(3);
  MoveCursor(1, 5);
  WriteText(kRuler);
  CheckIo(kSiteFormRuler);
  char band[80];
  for (char& cell : band) cell = kBandCell;
  for (int k = 0; k < 3; ++k) {
    MoveCursor(1, kFirstBandRow + k);
    WriteText(std::string_view(band, sizeof band));
    CheckIo(NthSite(kSiteFormBand1, k));
  }

  SetBackground(3);
  SetTextColor(15);
  Text lines[3];
  for (int k = 0; k < 3; ++k) {
    MoveCursor(1, kFirstBandRow + k);
    ReadLine(kEnteredLineLimit, lines[k]);
    CheckIo(NthSite(kSiteFormLine1, k));
  }

  SetBackground(0);
  SetTextColor(7);
  WriteLine("Quick Preview: ");
  CheckIo(kSitePreviewHeading);
  SetTextColor(2);
  for (int k = 0; k < 3; ++k) {
    WriteLine(lines[k].View());
    CheckIo(NthSite(kSitePreviewLine1, k));
  }
  SetTextColor(15);
  WriteLine("");
  CheckIo(kSitePreviewGap);
  WriteText("Use this message? (Y,N): ");
  CheckIo(kSiteStoreQuestion);
  unsigned char answer = UpcaseLetter(ReadAnswer());
  CheckIo(kSiteStoreAnswer);
  if (answer == 'Y') AppendMessage(lines[0].View(), lines[1].View(), lines[2].View());
  EndRun(0);
}
