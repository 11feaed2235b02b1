// Draws the README's pictures of the program as SVG files: the login screen on a dark and on a
// light terminal, the entry form with a message typed, and the setup menu. Each is the screen that
// the built program draws in a pseudo-terminal, read cell by cell (character, colours, cursor)
// through the terminal emulator of the tests once the screen waits for its key; the pictures are
// text and rectangles, which any browser shows with its own monospace font.
//
//   quilmark_draw_screens FOLDER
//
// writes login-dark.svg, login-light.svg, form.svg and menu.svg into FOLDER. The same program
// draws the same pictures byte for byte: fixed sizes, message, keys and colours.

#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "pty_run.h"
#include "screens.h"

namespace {

using namespace qmtest;  // NOLINT(google-build-using-namespace): the harness and shared texts

// The standard VGA palette, in PC colour order, as the terminals of the pictures show the 16
// colours.
constexpr Rgb kVgaColours[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// A terminal's own colours: its text and its background.
struct TerminalColours {
  Rgb fg, bg;
};
constexpr TerminalColours kDarkTerminal = {0xD0D0D0, 0x202020};
constexpr TerminalColours kLightTerminal = {0x202020, 0xFAFAFA};

// The picture's cell, in pixels, its font size and its margin of the terminal's background.
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 18;
constexpr int kFontSize = 15;
constexpr int kBaseline = 14;
constexpr int kMargin = 8;
constexpr int kCursorHeight = 2;

constexpr char kMessages[] =
    "Dentist at 4 pm on Friday.\r\nBring the X-rays.\r\n-- Anna\r\n"
    "Call the plumber\r\nabout the kitchen tap.\r\n\r\n";
constexpr char kTypedLines[] = "Dentist at 4 pm on Friday.\rBring the X-rays.\r-- Anna\r";

// A picture: the program's parameters, the terminal's size and colours, the keys typed once the
// first screen waits, and the screen that it waits for then.
struct Picture {
  const char* file;
  const char* title;
  std::vector<std::string> args;
  int rows;
  TerminalColours colours;
  std::function<bool(const PtyRun&)> first;
  std::string keys;
  std::function<bool(const PtyRun&)> drawn;
};

bool MenuWaits(const PtyRun& run) {
  return run.ScreenContains("Option:") && CursorAt(run, 5, 9) && ProgramWaitsForAKey(run);
}

bool FormWaitsForItsKey(const PtyRun& run) {
  return FormWaits(run) && ProgramWaitsForAKey(run);
}

bool QuestionWaitsForItsAnswer(const PtyRun& run) {
  return QuestionWaits(run) && ReadAllTyped(run);
}

std::string Hex(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour));
  return text;
}

std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The row's cells from `from` on that share the colour that `colour_of` gives: how many.
template <typename ColourOf>
int RunLength(const PtyRun& run, int row, int from, ColourOf colour_of) {
  const Rgb colour = colour_of(run.CellAt(row, from));
  int length = 1;
  while (from + length <= run.Cols() && colour_of(run.CellAt(row, from + length)) == colour) {
    ++length;
  }
  return length;
}

// The screen as SVG: the terminal's background, the cells' own backgrounds, the text in runs of
// one colour stretched over their cells, and the cursor as a bar under its cell.
std::string ScreenAsSvg(const PtyRun& run, const Picture& picture) {
  const int width = 2 * kMargin + run.Cols() * kCellWidth;
  const int height = 2 * kMargin + run.Rows() * kCellHeight;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\""
      << "DejaVu Sans Mono, Menlo, Consolas, monospace\" font-size=\"" << kFontSize
      << "\" xml:space=\"preserve\">\n"
      << "<title>" << picture.title << "</title>\n"
      << "<rect width=\"" << width << "\" height=\"" << height << "\" fill=\""
      << Hex(picture.colours.bg) << "\"/>\n";
  const auto x_of = [](int col) { return kMargin + (col - 1) * kCellWidth; };
  const auto y_of = [](int row) { return kMargin + (row - 1) * kCellHeight; };
  for (int row = 1; row <= run.Rows(); ++row) {
    for (int col = 1; col <= run.Cols();) {
      const int length = RunLength(run, row, col, [](const Cell& c) { return c.drawn_bg; });
      const Rgb bg = run.CellAt(row, col).drawn_bg;
      if (bg != picture.colours.bg) {
        svg << "<rect x=\"" << x_of(col) << "\" y=\"" << y_of(row) << "\" width=\""
            << length * kCellWidth << "\" height=\"" << kCellHeight << "\" fill=\"" << Hex(bg)
            << "\"/>\n";
      }
      col += length;
    }
    for (int col = 1; col <= run.Cols();) {
      const int length = RunLength(run, row, col, [](const Cell& c) { return c.drawn_fg; });
      std::string text;
      for (int k = col; k < col + length; ++k) text += run.CellAt(row, k).ch;
      const std::size_t last = text.find_last_not_of(' ');
      if (last != std::string::npos) {
        const std::size_t first = text.find_first_not_of(' ');
        const int shown = static_cast<int>(last - first + 1);
        svg << "<text x=\"" << x_of(col + static_cast<int>(first)) << "\" y=\""
            << y_of(row) + kBaseline << "\" fill=\"" << Hex(run.CellAt(row, col).drawn_fg)
            << "\" textLength=\"" << shown * kCellWidth << "\" lengthAdjust=\"spacingAndGlyphs\">"
            << Escaped(text.substr(first, shown)) << "</text>\n";
      }
      col += length;
    }
  }
  const Cell under = run.CellAt(run.CursorRow(), run.CursorCol());
  svg << "<rect x=\"" << x_of(run.CursorCol()) << "\" y=\""
      << y_of(run.CursorRow()) + kCellHeight - kCursorHeight << "\" width=\"" << kCellWidth
      << "\" height=\"" << kCursorHeight << "\" fill=\"" << Hex(under.drawn_fg) << "\"/>\n"
      << "</svg>\n";
  return svg.str();
}

// Runs the program for the picture and writes the picture of the screen that it waits with.
bool Draw(const Picture& picture, const std::string& folder) {
  TempDir dir;
  dir.Write(kName, kMessages);
  RunOptions options = Command(dir, picture.args);
  options.rows = picture.rows;
  options.default_fg = picture.colours.fg;
  options.default_bg = picture.colours.bg;
  for (int ansi = 0; ansi < 16; ++ansi) {
    options.palette.push_back(kVgaColours[AnsiToPcColour(ansi)]);
  }
  PtyRun run(options);
  if (!run.WaitFor(picture.first)) {
    std::fprintf(stderr, "%s: the screen did not come:\n%s\n", picture.file,
                 run.ScreenText().c_str());
    return false;
  }
  run.Type(picture.keys);
  if (!run.WaitFor(picture.drawn)) {
    std::fprintf(stderr, "%s: the screen after the keys did not come:\n%s\n", picture.file,
                 run.ScreenText().c_str());
    return false;
  }
  std::ofstream(folder + "/" + picture.file, std::ios::binary) << ScreenAsSvg(run, picture);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 64;
  }
  const Picture pictures[] = {
      {"login-dark.svg",
       "The login screen on a dark terminal",
       {},
       8,
       kDarkTerminal,
       PromptWaits,
       "",
       PromptWaits},
      {"login-light.svg",
       "The login screen on a light terminal",
       {},
       8,
       kLightTerminal,
       PromptWaits,
       "",
       PromptWaits},
      {"form.svg",
       "The entry form with a message typed",
       {"N"},
       16,
       kDarkTerminal,
       FormWaitsForItsKey,
       kTypedLines,
       QuestionWaitsForItsAnswer},
      {"menu.svg", "The setup menu", {"S"}, 6, kDarkTerminal, MenuWaits, "", MenuWaits},
  };
  try {
    for (const Picture& picture : pictures) {
      if (!Draw(picture, argv[1])) return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
