#include "screens/entry.h"

#include "base/run.h"
#include "base/version.h"
#include "base/widths.h"
#include "console/console.h"
#include "store/store.h"

namespace {

constexpr char kFormPrompt[] =
    "Enter new message (3 lines\\80 chars a line) Hit return at the end of each line: ";
constexpr char kRuler[] =
    "[123456789012345678901234567890123456789012345678901234567890123456789012345678]";
static_assert(sizeof kFormPrompt - 1 == kFormWidth && sizeof kRuler - 1 == kFormWidth);
// A cell of an input band: code 178 of code page 437, in UTF-8.
constexpr std::string_view kBandCell = "\u2593";
constexpr int kRulerRow = 5;
constexpr int kFirstBandRow = kRulerRow + 1;

// The form as far as it has come: the lines entered so far, the first entered_count of
// entered_lines.
Text entered_lines[kMessageLineCount];
int entered_count = 0;

// The empty form: the title, the prompt, the ruler and the three bands, on a cleared screen.
void DrawForm() {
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
  char band[kFormWidth * kBandCell.size()];
  for (std::size_t i = 0; i < sizeof band; ++i) band[i] = kBandCell[i % kBandCell.size()];
  for (int k = 0; k < kMessageLineCount; ++k) {
    MoveCursor(1, kFirstBandRow + k);
    WriteText(std::string_view(band, sizeof band));
    CheckIo(NthSite(kSiteFormBand1, k));
  }
}

// The colours of what is typed on a band.
void UseInputColors() {
  SetBackground(kCyan);
  SetTextColor(kWhite);
}

// The preview below the bands and the question after it, which waits for its answer.
void DrawPreview() {
  SetBackground(kBlack);
  SetTextColor(kLightGrey);
  WriteLine("Quick Preview: ");
  CheckIo(kSitePreviewHeading);
  SetTextColor(kGreen);
  for (int k = 0; k < kMessageLineCount; ++k) {
    WriteMessageLine(entered_lines[k].View());
    CheckIo(NthSite(kSitePreviewLine1, k));
  }
  SetTextColor(kWhite);
  WriteLine("");
  CheckIo(kSitePreviewGap);
  WriteText("Use this message? (Y,N): ");
  CheckIo(kSiteStoreQuestion);
}

// The form drawn again as it stood when the line input under way began: the lines entered on
// their bands, then the cursor at the start of the next band, or the preview and the question.
void RedrawForm() {
  DrawForm();
  UseInputColors();
  for (int k = 0; k < entered_count; ++k) {
    MoveCursor(1, kFirstBandRow + k);
    WriteText(entered_lines[k].View());
    CheckIo(NthSite(kSiteFormRedrawLine1, k));
  }
  // The next band, or the row below the last band, where the preview begins.
  MoveCursor(1, kFirstBandRow + entered_count);
  if (entered_count == kMessageLineCount) DrawPreview();
}

constexpr FullScreen kEntryScreen = {"the entry form", kFormScreenColumns, kFormScreenRows,
                                     RedrawForm};

}  // namespace

void EnterNewMessage() {
  // What the terminal cannot show is refused first, then a message that cannot be stored, before
  // the alternate screen is shown, so that no refusal flashes a screen.
  RefuseUnfitTerminal(kEntryScreen);
  // Nothing is typed for a message that cannot be stored: a message file, or folder, that cannot
  // be written fails at once, as the store would. Without a terminal the form's first statement
  // fails first.
  if (IsConsoleOpen()) CheckMessageFileWritable();
  // On the alternate screen, so that the shell's screen comes back as it was on every way out.
  EnterFullScreen(kEntryScreen);
  DrawForm();
  UseInputColors();
  const LineRepertoire repertoire = MessageFileEncoding() == FileEncoding::kCp437
                                        ? LineRepertoire::kCp437
                                        : LineRepertoire::kUnicode;
  while (entered_count < kMessageLineCount) {
    MoveCursor(1, kFirstBandRow + entered_count);
    ReadLine(repertoire, entered_lines[entered_count]);
    CheckIo(NthSite(kSiteFormLine1, entered_count));
    ++entered_count;
  }
  DrawPreview();
  const char32_t answer = UpcaseLetter(ReadAnswer());
  CheckIo(kSiteStoreAnswer);
  if (answer == 'Y') {
    AppendMessage(entered_lines[0].View(), entered_lines[1].View(), entered_lines[2].View());
  }
  EndRun(0);
}
