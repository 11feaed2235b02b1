// Fuzzes the message file: any bytes become quilmark.nte, which is then counted and listed as
// --count and --list do, read, measured and cleared as the boot screen does, and appended to as
// the entry form does. The results are checked against
// the file format: CR LF, CR or LF ends a line, the first Ctrl-Z within the last 128 bytes of the
// file ends the readable data (an earlier one is an ordinary character), three lines a message,
// each shown as the text of its whole line in the encoding that the whole line has (base/unicode.h:
// what the store, reading block by block, makes of it is what the line's bytes make at once). A
// byte of the input chooses the file's encoding, UTF-8 or code page 437 (QUILMARK_ENCODING).
// Each input works in a private temporary directory, as the store opens quilmark.nte in the
// current one.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/failure.h"
#include "base/text.h"
#include "base/unicode.h"
#include "store/store.h"

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kDataEnd = 26;
// How far from the end of the file a Ctrl-Z ends the data.
constexpr std::size_t kDataEndWindow = 128;
constexpr std::size_t kLinesPerMessage = 3;
// Columns of a line that are read, and of a line that is stored.
constexpr std::size_t kLineLimit = 74;
constexpr std::size_t kStoredLimit = 79;
// An input that starts with this byte is also tried behind a long filler, so that lines and
// messages cross the store's 64 KiB blocks.
constexpr unsigned char kFillerMarker = 0xFE;
constexpr std::size_t kStoreBlock = 65536;

// The private directory that holds quilmark.nte (under $TMPDIR, else /tmp), and the directory
// libFuzzer was started in.
std::string temp_dir;
int start_dir = -1;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "store_fuzz: %s\n", what);
    __builtin_trap();
  }
}

void RemoveTempDir() {
  unlink((temp_dir + "/" + kDefaultMessageFileName).c_str());
  rmdir(temp_dir.c_str());
}

void WriteFile(std::string_view bytes) {
  int fd = open(kDefaultMessageFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Check(fd >= 0, "cannot create the message file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    Check(n > 0, "cannot write the message file");
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

std::string ReadFile() {
  int fd = open(kDefaultMessageFileName, O_RDONLY | O_CLOEXEC);
  Check(fd >= 0, "the message file is gone");
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  Check(n == 0, "cannot read the message file");
  close(fd);
  return bytes;
}

// The number of names in the current directory besides . and ..; the store leaves nothing beside
// the message file.
int DirectoryEntries() {
  DIR* dir = opendir(".");
  Check(dir != nullptr, "cannot read the temporary directory");
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    count += name != "." && name != "..";
  }
  closedir(dir);
  return count;
}

// Where the data ends: at the first Ctrl-Z of the last 128 bytes, else at the end.
std::size_t DataEnd(std::string_view bytes) {
  const std::size_t from = bytes.size() > kDataEndWindow ? bytes.size() - kDataEndWindow : 0;
  const std::size_t z = bytes.find(kDataEnd, from);
  return z == std::string_view::npos ? bytes.size() : z;
}

// The lowest free file descriptor; the store must close every file it opens.
int LowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Check(fd >= 0, "cannot open /dev/null");
  close(fd);
  return fd;
}

// The text that a whole line's bytes give, read in the file's encoding.
std::string LineText(std::string_view line, FileEncoding encoding) {
  Utf8LineCheck check;
  CheckUtf8Bytes(check, reinterpret_cast<const unsigned char*>(line.data()), line.size());
  const LineEncoding read_as =
      encoding == FileEncoding::kCp437 ? LineEncoding::kCp437 : FindLineEncoding(check);
  Text text;
  ConvertLineBytes(line.substr(0, kLineSourceCapacity), read_as, kLineLimit, text);
  return std::string(text.View());
}

// The first three lines as the format defines them, and where they end: each line is its bytes
// before a CR or LF or the end of the data; CR LF, CR or LF ends it. Every line from the end of
// the data on is empty.
struct Message {
  std::string lines[3];
  std::size_t end = 0;
};

Message ReadReferenceMessage(std::string_view bytes) {
  const std::string_view data = bytes.substr(0, DataEnd(bytes));
  Message m;
  std::size_t& at = m.end;
  for (std::string& line : m.lines) {
    const std::size_t start = at;
    while (at < data.size() && data[at] != kCr && data[at] != kLf) ++at;
    line = data.substr(start, at - start);
    if (at < data.size()) {
      ++at;
      if (data[at - 1] == kCr && at < data.size() && data[at] == kLf) ++at;
    }
  }
  return m;
}

// The lines of the data as the format defines them: CR LF, CR or LF ends a line, and a last line
// without a line end counts too.
std::size_t ReferenceLineCount(std::string_view data) {
  std::size_t lines = 0;
  for (std::size_t at = 0; at < data.size(); ++at) {
    if (data[at] == kCr || (data[at] == kLf && (at == 0 || data[at - 1] != kCr))) ++lines;
  }
  if (!data.empty() && data.back() != kCr && data.back() != kLf) ++lines;
  return lines;
}

std::string listed;
void PutListed(std::string_view text) {
  listed.append(text);
}

// --count and --list over the file: three lines a message, at least one in a file of any byte;
// every line listed with a LF, an empty line between two messages, no other control byte.
void CheckCountAndList(std::string_view bytes) {
  const std::size_t lines = ReferenceLineCount(bytes.substr(0, DataEnd(bytes)));
  const std::size_t messages = std::max<std::size_t>(
      (lines + kLinesPerMessage - 1) / kLinesPerMessage, bytes.empty() ? 0 : 1);
  Check(CountMessages() == messages, "CountMessages differs from the file's messages");
  listed.clear();
  ListMessages(PutListed);
  Check(!IsIoErrorPending(), "ListMessages leaves a failure pending");
  // A file of bytes whose data holds no line (a Ctrl-Z first) lists as one message of three empty
  // lines, as the boot display shows it.
  const std::size_t separators = lines > 0 ? (lines - 1) / kLinesPerMessage : 0;
  const std::size_t listed_lines =
      lines > 0 || bytes.empty() ? lines + separators : kLinesPerMessage;
  Check(static_cast<std::size_t>(std::count(listed.begin(), listed.end(), kLf)) == listed_lines,
        "ListMessages writes another number of lines");
  for (char c : listed) {
    const auto byte = static_cast<unsigned char>(c);
    Check(c == kLf || (byte >= 0x20 && byte != 0x7F), "ListMessages writes a control byte");
  }
}

void CheckReadAndClear(std::string_view bytes, FileEncoding encoding) {
  WriteFile(bytes);
  const int free_fd = LowestFreeDescriptor();

  Check(ReadMessage(), "ReadMessage finds no file");
  Check(!IsIoErrorPending(), "ReadMessage leaves a failure pending");
  const Message expected = ReadReferenceMessage(bytes);
  for (int i = 0; i < 3; ++i) {
    const std::string_view line = MessageLines[i].View();
    Check(TextColumns(line) <= kLineLimit, "a message line is wider than 74 columns");
    Check(line.find(kCr) == std::string_view::npos, "a message line holds a CR");
    Check(line.find(kLf) == std::string_view::npos, "a message line holds a LF");
    Check(line == LineText(expected.lines[i], encoding),
          "a message line differs from the file's line");
  }

  const std::int32_t size = MessageFileSize();
  Check(static_cast<std::size_t>(size) == bytes.size(), "MessageFileSize is not the file's length");

  ClearMessage();
  Check(!IsIoErrorPending(), "ClearMessage leaves a failure pending");
  const std::string after = ReadFile();
  Check(after.size() <= bytes.size() && bytes.ends_with(after),
        "the cleared file is not a suffix of the original");
  if (expected.end >= DataEnd(bytes)) {
    Check(after.empty(), "the cleared file is not empty although no message follows");
  } else {
    Check(after == bytes.substr(expected.end),
          "the cleared file is not what followed the shown message");
  }
  Check(LowestFreeDescriptor() == free_fd, "the store leaves a file open");
  Check(DirectoryEntries() == 1, "the delete leaves a file beside the message file");
}

// A line as the store writes it: cut to 79 columns and 255 bytes, in the file's encoding.
std::string StoredLine(std::string_view line, FileEncoding encoding) {
  line = line.substr(0, CutText(line, kStoredLimit, kTextCapacity));
  if (encoding == FileEncoding::kUtf8) return std::string(line);
  std::string converted(line.size(), '\0');
  converted.resize(ConvertTextToCp437(line, converted.data()));
  return converted;
}

void CheckAppend(std::string_view bytes, const std::string_view (&lines)[3],
                 FileEncoding encoding) {
  WriteFile(bytes);
  const int free_fd = LowestFreeDescriptor();
  AppendMessage(lines[0], lines[1], lines[2]);
  Check(!IsIoErrorPending(), "AppendMessage leaves a failure pending");
  const std::string after = ReadFile();

  const std::size_t data_end = DataEnd(bytes);
  const std::string_view data = bytes.substr(0, data_end);
  std::string stored[3];
  std::string message;
  for (int i = 0; i < 3; ++i) {
    stored[i] = StoredLine(lines[i], encoding);
    message.append(stored[i]);
    message.append("\r\n");
  }
  Check(after.starts_with(data), "the appended file does not keep the data before it");
  Check(after.ends_with(message), "the appended file does not end with the three lines");
  // Data that does not end at a message's end is completed first: its last line gets a line end,
  // its last message the empty lines it lacks, so that the new message starts at a message's first
  // line.
  const bool ends_in_line_end = data.empty() || data.ends_with(kCr) || data.ends_with(kLf);
  std::string separator = ends_in_line_end ? "" : "\r\n";
  for (std::size_t lines = ReferenceLineCount(data); lines % 3 != 0; ++lines) separator += "\r\n";
  Check(after.size() == data.size() + separator.size() + message.size(),
        "the appended file has bytes other than the data, the completing lines and the message");
  Check(after.substr(data.size(), separator.size()) == separator,
        "the message does not start at a message's first line");
  Check(LowestFreeDescriptor() == free_fd, "the store leaves a file open");

  // On a file without data the message just written is the one shown.
  bool plain = true;
  for (const std::string& line : stored) {
    plain = plain && line.find(kCr) == std::string::npos && line.find(kLf) == std::string::npos &&
            line.find(kDataEnd) == std::string::npos;
  }
  if (data.empty() && plain) {
    Check(ReadMessage(), "ReadMessage finds no file after AppendMessage");
    for (int i = 0; i < 3; ++i) {
      Check(MessageLines[i].View() == LineText(stored[i], encoding),
            "the appended message reads back differently");
    }
    ClearMessage();
    Check(ReadFile().empty(), "clearing the only message leaves bytes");
  }
}

void CheckAll(std::string_view bytes, const std::string_view (&lines)[3], FileEncoding encoding) {
  WriteFile(bytes);
  CheckCountAndList(bytes);
  CheckReadAndClear(bytes, encoding);
  CheckAppend(bytes, lines, encoding);
}

}  // namespace

// Each input runs in a private temporary directory, since the store works on quilmark.nte in the
// current directory; libFuzzer itself stays in the directory it was started in, where it reads and
// writes its corpus and logs. Crash inputs are written while the temporary directory is current, so
// their path is made absolute: the starting directory unless -artifact_prefix says otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  char start[4096];
  if (getcwd(start, sizeof start) == nullptr) {
    std::perror("store_fuzz: cannot find the current directory");
    std::exit(1);
  }
  bool has_artifact_path = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    for (std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (!arg.starts_with(flag)) continue;
      has_artifact_path = true;
      if (arg.size() > flag.size() && arg[flag.size()] != '/') {
        arg.insert(flag.size(), std::string(start) + "/");
      }
    }
    args.push_back(std::move(arg));
  }
  if (!has_artifact_path) args.push_back(std::string("-artifact_prefix=") + start + "/");
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();

  const char* tmp = std::getenv("TMPDIR");
  temp_dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quilmark-fuzz-XXXXXX";
  start_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start_dir < 0 || mkdtemp(temp_dir.data()) == nullptr) {
    std::perror("store_fuzz: cannot make a temporary directory");
    std::exit(1);
  }
  std::atexit(RemoveTempDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The lines to append: three lengths below 80 from the first bytes, the characters from the
  // bytes after them.
  std::string_view lines[3];
  std::size_t at = 3;
  for (int i = 0; i < 3; ++i) {
    const std::size_t length = i < static_cast<int>(size) ? data[i] % 80U : 0;
    const std::size_t start = std::min(at, size);
    lines[i] = input.substr(start, std::min(length, size - start));
    at = start + lines[i].size();
  }

  // The high bit of the third byte keeps the file in code page 437.
  static char cp437_setting[] = "QUILMARK_ENCODING=cp437";
  static char* cp437_environment[] = {cp437_setting, nullptr};
  const bool cp437 = size > 2 && (data[2] & 0x80U) != 0;
  ProgramEnvironment = cp437 ? cp437_environment : nullptr;
  const FileEncoding encoding = cp437 ? FileEncoding::kCp437 : FileEncoding::kUtf8;
  Check(MessageFileEncoding() == encoding, "QUILMARK_ENCODING is not read");

  Check(chdir(temp_dir.c_str()) == 0, "cannot enter the temporary directory");
  CheckAll(input, lines, encoding);

  // Behind a filler of one or two blocks give or take 512 bytes: bytes 1 and 2 choose its length,
  // bytes 3 and 4 the two characters it repeats.
  if (size >= 5 && data[0] == kFillerMarker) {
    const std::size_t length = (1 + (data[1] >> 7U)) * kStoreBlock - 512 +
                               ((static_cast<std::size_t>(data[1] & 0x7FU) << 8U) | data[2]) % 1024;
    std::string bytes;
    bytes.reserve(length + size);
    while (bytes.size() < length) {
      bytes.push_back(static_cast<char>(data[3]));
      bytes.push_back(static_cast<char>(data[4]));
    }
    bytes.append(input.substr(5));
    CheckAll(bytes, lines, encoding);
  }
  Check(fchdir(start_dir) == 0, "cannot go back to the starting directory");
  return 0;
}
