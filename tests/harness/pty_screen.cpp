// What a run's emulator shows: its set-up at the start (size, alternate screen, colours), and the
// screen read back as the tests look at it (cells with their colours, rows, the cursor).

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pty_run.h"

namespace qmtest {
namespace {

// The code points that UTF-8 can carry, and the one that stands for any other.
constexpr std::uint32_t kLastCodePoint = 0x10FFFF;
constexpr std::uint32_t kFirstSurrogate = 0xD800;
constexpr std::uint32_t kLastSurrogate = 0xDFFF;
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
// libvterm marks the right half of a double-width character this way.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFF;

// The indexed colours that have a PC colour number, and what Cell says of the others.
constexpr int kAnsiColours = 16;
constexpr int kDirectColour = -2;
constexpr int kDefaultColour = -1;

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp > kLastCodePoint || (cp >= kFirstSurrogate && cp <= kLastSurrogate)) {
    cp = kReplacementCharacter;
  }
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The cell's text as Cell::ch gives it.
std::string CellChars(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == kWideContinuation) return "";
  std::string out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(out, cell.chars[i]);
  }
  return out;
}

// The colour as Cell::fg and Cell::bg give it.
int ColourNumber(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return kDefaultColour;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    const int index = colour.indexed.idx;
    return index < kAnsiColours ? AnsiToPcColour(index) : index;
  }
  return kDirectColour;
}

VTermColor VtermRgb(Rgb rgb) {
  VTermColor colour;
  vterm_color_rgb(&colour, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return colour;
}

Rgb RgbOf(const VTermColor& colour) {
  return static_cast<Rgb>(colour.rgb.red) << 16 | static_cast<Rgb>(colour.rgb.green) << 8 |
         colour.rgb.blue;
}

// Every cell of the 0-based row, trailing blanks kept.
std::string FullRowText(const VTermScreen* screen, int row0, int cols) {
  std::string out;
  for (int c = 0; c < cols; ++c) {
    VTermScreenCell cell;
    VTermPos pos{row0, c};
    if (vterm_screen_get_cell(screen, pos, &cell) == 0) {
      out += ' ';
      continue;
    }
    out += CellChars(cell);
  }
  return out;
}

}  // namespace

int AnsiToPcColour(int ansi_index) {
  // Bit 0 of an ANSI colour is red and bit 2 blue, the PC's the other way round; bit 3 is bright
  // in both.
  static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (ansi_index < 0 || ansi_index >= kAnsiColours) return ansi_index;
  return (ansi_index & 8) | kPcOfAnsi[ansi_index & 7];
}

void PtyRun::VTermDeleter::operator()(VTerm* vt) const {
  vterm_free(vt);
}

// The emulator at the run's size, in UTF-8, its answers to queries kept for the program, with the
// alternate screen and the colours that the options give.
void PtyRun::SetUpEmulator(const RunOptions& options) {
  vt_.reset(vterm_new(rows_, cols_));
  if (!vt_) throw std::runtime_error("PtyRun: vterm_new failed");
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), &PtyRun::OnEmulatorOutput, this);
  screen_ = vterm_obtain_screen(vt_.get());
  if (options.alt_screen) vterm_screen_enable_altscreen(screen_, 1);
  // The colours before the reset, which draws every cell in the default ones.
  state_ = vterm_obtain_state(vt_.get());
  if (options.default_fg || options.default_bg) {
    VTermColor fg, bg;
    vterm_state_get_default_colors(state_, &fg, &bg);
    if (options.default_fg) fg = VtermRgb(*options.default_fg);
    if (options.default_bg) bg = VtermRgb(*options.default_bg);
    vterm_state_set_default_colors(state_, &fg, &bg);
  }
  for (std::size_t i = 0; i < options.palette.size(); ++i) {
    const VTermColor colour = VtermRgb(options.palette[i]);
    vterm_state_set_palette_color(state_, static_cast<int>(i), &colour);
  }
  vterm_screen_reset(screen_, 1);
}

void PtyRun::OnEmulatorOutput(const char* bytes, size_t len, void* user) {
  static_cast<PtyRun*>(user)->replies_.append(bytes, len);
}

bool PtyRun::ScreenContains(std::string_view utf8) const {
  if (utf8.find('\n') != std::string_view::npos) {
    return ScreenText().find(utf8) != std::string::npos;
  }
  for (int r = 0; r < rows_; ++r) {
    if (FullRowText(screen_, r, cols_).find(utf8) != std::string::npos) return true;
  }
  return false;
}

Cell PtyRun::CellAt(int row, int col) const {
  if (row < 1 || row > rows_ || col < 1 || col > cols_) {
    throw std::out_of_range("PtyRun::CellAt: the cell is off the screen");
  }
  VTermScreenCell vcell;
  Cell cell;
  if (vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &vcell) == 0) {
    cell.ch = " ";
    return cell;
  }
  cell.ch = CellChars(vcell);
  cell.fg = ColourNumber(vcell.fg, true);
  cell.bg = ColourNumber(vcell.bg, false);
  cell.bold = vcell.attrs.bold != 0;
  cell.blink = vcell.attrs.blink != 0;
  cell.reverse = vcell.attrs.reverse != 0;
  cell.underline = vcell.attrs.underline != 0;
  VTermColor fg = vcell.fg;
  VTermColor bg = vcell.bg;
  vterm_screen_convert_color_to_rgb(screen_, &fg);
  vterm_screen_convert_color_to_rgb(screen_, &bg);
  cell.drawn_fg = RgbOf(cell.reverse ? bg : fg);
  cell.drawn_bg = RgbOf(cell.reverse ? fg : bg);
  return cell;
}

std::string PtyRun::RowText(int row) const {
  if (row < 1 || row > rows_) {
    throw std::out_of_range("PtyRun::RowText(" + std::to_string(row) + ") is off the screen");
  }
  std::string text = FullRowText(screen_, row - 1, cols_);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string PtyRun::ScreenText() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    if (r > 1) text += '\n';
    text += RowText(r);
  }
  return text;
}

int PtyRun::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.row + 1;
}

int PtyRun::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return pos.col + 1;
}

}  // namespace qmtest
