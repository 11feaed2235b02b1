/*
 * Builds the screen searches shared by both terminals on the virtual RowText and WaitFor, and
 * picks the class for a terminal kind.
 */
#include "terminal_run.h"

#include <memory>
#include <string>

#include "tmux_run.h"

namespace qmtest {

std::string TerminalRun::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    if (row > 1) text += '\n';
    text += RowText(row);
  }
  return text;
}

bool TerminalRun::ScreenContains(std::string_view utf8) const {
  // Rows are joined by a line end, so such a text needs the joined screen: "a\nb" matches when one
  // row ends in a and the next starts with b.
  if (utf8.find('\n') != std::string_view::npos) {
    return ScreenText().find(utf8) != std::string::npos;
  }
  for (int row = 1; row <= rows_; ++row) {
    if (RowText(row).find(utf8) != std::string::npos) return true;
  }
  return false;
}

bool TerminalRun::WaitForText(std::string_view utf8, int timeout_ms) {
  return WaitFor([utf8](const TerminalRun& run) { return run.ScreenContains(utf8); }, timeout_ms);
}

PtyTerminal::PtyTerminal(const RunOptions& options)
    : TerminalRun(options.rows, options.cols), run_(options) {}

bool PtyTerminal::WaitFor(const std::function<bool(const TerminalRun&)>& pred, int timeout_ms) {
  // PtyRun hands over itself, but pred takes a TerminalRun, so the wrapper passes this object,
  // which reads the same run_.
  return run_.WaitFor([&](const PtyRun&) { return pred(*this); }, timeout_ms);
}

std::unique_ptr<TerminalRun> StartInTerminal(TerminalKind kind, const RunOptions& options) {
  if (kind == TerminalKind::kTmux) return std::make_unique<TmuxRun>(options);
  return std::make_unique<PtyTerminal>(options);
}

}  // namespace qmtest
