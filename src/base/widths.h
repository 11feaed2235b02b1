#pragma once

// Every width and limit of the program, in one place, tied together where one depends on another.

#include <cstddef>

// A text: a counted string of at most this many bytes of UTF-8.
inline constexpr std::size_t kTextCapacity = 255;

// Columns of the screen that one character takes, by the rule of base/unicode.h: a wide one (East
// Asian Wide and Fullwidth), and any other that shows (a spacing mark, a control code as its
// glyph, a character shown as U+FFFD). A nonspacing mark, or any other zero-width character, takes
// none: it belongs to the character before it.
inline constexpr int kWideColumns = 2;
inline constexpr int kNarrowColumns = 1;
inline constexpr int kZeroWidthColumns = 0;
// The longest UTF-8 form of a character.
inline constexpr std::size_t kUtf8CharacterCapacity = 4;
// The bytes at the start of a message file line from which its text is made, whatever the line
// holds: no character's UTF-8 form shrinks by more than a quarter when it is read (a format
// character of four bytes becomes the three of U+FFFD), so the text is full, or ends at its last
// column, before these bytes are used up.
inline constexpr std::size_t kLineSourceCapacity =
    (kTextCapacity + kUtf8CharacterCapacity) * 4 / 3 + kUtf8CharacterCapacity;

// Lines of a message.
inline constexpr int kMessageLineCount = 3;

// Lines of the help screen after its title, each with a check site of its own.
inline constexpr int kHelpLineCount = 12;

// The screen's size when the terminal does not tell its own: the PC's text screen.
inline constexpr int kFallbackScreenColumns = 80;
inline constexpr int kFallbackScreenRows = 25;

// The screen row the form is drawn for: the input bands, the ruler and the form's prompt.
inline constexpr std::size_t kFormWidth = 80;
// The terminal that the entry form and the setup menu need: the columns and the rows that they
// use, with the row that the cursor goes to after the last answer.
inline constexpr int kFormScreenColumns = 80;
inline constexpr int kFormScreenRows = 16;
inline constexpr int kMenuScreenColumns = 80;
inline constexpr int kMenuScreenRows = 6;
// Columns of a message line that the entry form keeps and the message file stores; the line also
// holds at most kTextCapacity bytes.
inline constexpr std::size_t kStoredLineWidth = 79;
// Columns of a stored line that are read back, shown at the boot display and printed.
inline constexpr std::size_t kShownLineWidth = 74;
// Characters that one answer line (the menu's option, the form's question) takes; more are
// ignored. A character here is one that takes columns, with the zero-width characters after it.
inline constexpr std::size_t kLineInputCapacity = 126;
// The console's line buffer, in bytes: an answer line of kLineInputCapacity characters of the
// longest UTF-8 form, or a message line, whichever is longer.
inline constexpr std::size_t kLineBufferCapacity =
    kLineInputCapacity * kUtf8CharacterCapacity > kTextCapacity
        ? kLineInputCapacity* kUtf8CharacterCapacity
        : kTextCapacity;

// CR LF, the line end of every line written to the terminal, a file or the printer.
inline constexpr std::size_t kLineEndWidth = 2;
// Bytes of a stored line: the most that its kStoredLineWidth columns may take.
inline constexpr std::size_t kStoredLineBytes = kTextCapacity;
// A whole stored message: the line ends that first complete the data's last message (the end of
// an unended last line, then up to two empty lines), then three lines of at most kStoredLineBytes
// bytes, each with its line end.
inline constexpr std::size_t kStoredMessageCapacity =
    kMessageLineCount * kLineEndWidth + kMessageLineCount * (kStoredLineBytes + kLineEndWidth);
// The most bytes that a message given to --add may take, on standard input or in one argument:
// more than three lines can take whose every character composes to one of code page 437 (at most
// a letter and its mark), with their line ends. What is longer cannot be stored.
inline constexpr std::size_t kAddInputCapacity = 16384;
static_assert(kAddInputCapacity >
                  kMessageLineCount *
                      (kStoredLineBytes * 2 * kUtf8CharacterCapacity + kLineEndWidth),
              "--add takes every message that can be stored");
// How far from the end of the message file a Ctrl-Z ends the data: the first one within the last
// kTailWindow bytes does; an earlier one is an ordinary character.
inline constexpr std::size_t kTailWindow = 128;
// The message store's block: the most it reads or writes at a time, and the most that a delete in
// place keeps to put back after a failure.
inline constexpr std::size_t kStoreBlockSize = 65536;
// The longest path that the store follows or makes (a link's target, the new file beside the
// message file), with its terminating NUL.
inline constexpr std::size_t kPathCapacity = 4096;
// The longest name that a directory takes for one of its files (Linux's NAME_MAX).
inline constexpr std::size_t kFileNameCapacity = 255;
// Symbolic links followed from the message file's name before giving up, as the system does.
inline constexpr int kLinkHopLimit = 40;
// Names tried for the new file beside the message file, and the letters that make each one.
inline constexpr int kNewFileAttempts = 16;
inline constexpr int kNewFileNameLetters = 6;
// The most bytes that the names of a file's extended attributes take together, and the most that
// one attribute's value takes (Linux's XATTR_LIST_MAX and XATTR_SIZE_MAX).
inline constexpr std::size_t kAttributeCapacity = 65536;

// The printout's banner line, "************ Quilmark ************".
inline constexpr std::size_t kPrintBannerWidth = 34;
// One printout line with its line end: the longest of the banner and a shown line, a text of at
// most kShownLineWidth columns in at most kTextCapacity bytes (code page 437 takes no more).
inline constexpr std::size_t kPrintLineCapacity =
    (kPrintBannerWidth > kTextCapacity ? kPrintBannerWidth : kTextCapacity) + kLineEndWidth;
// The printer command's standard error kept to show after a failed printout; the rest is dropped.
inline constexpr std::size_t kCommandErrorCapacity = 4096;

// Bytes taken from the terminal in one read: one, so that no byte typed after the key that the run
// needs is taken from the shell. The key codes that one read can decode into: every byte yields at
// most two codes (an extended key is 0 and its scan code).
inline constexpr std::size_t kKeyBytesPerRead = 1;
inline constexpr std::size_t kKeyCodesPerByte = 2;
inline constexpr std::size_t kKeyCodeCapacity = 2;
// Key codes decoded but not yet taken, for the next key reads. What does not fit is dropped.
inline constexpr std::size_t kKeyQueueCapacity = 32;

static_assert(kShownLineWidth <= kStoredLineWidth, "a shown line is a cut stored line");
static_assert(kStoredLineWidth < kFormWidth, "a stored line fits on a band with room to spare");
static_assert(kLineBufferCapacity >= kTextCapacity, "the line buffer holds a whole message line");
static_assert(kTextCapacity + kLineEndWidth <= kPrintLineCapacity, "a shown line prints whole");
static_assert(kPrintBannerWidth + kLineEndWidth <= kPrintLineCapacity, "the banner prints whole");
static_assert(kKeyBytesPerRead == 1, "a key read never takes a byte past the key");
static_assert(kStoreBlockSize > 2 * kTailWindow, "a block holds a Ctrl-Z and what follows it");
static_assert(kStoreBlockSize >= kAttributeCapacity, "a block holds any attribute's value");
static_assert(kKeyCodeCapacity >= kKeyBytesPerRead * kKeyCodesPerByte,
              "the code buffer holds what one read can yield");
static_assert(kKeyQueueCapacity >= kKeyCodeCapacity, "the queue takes what one read can yield");
