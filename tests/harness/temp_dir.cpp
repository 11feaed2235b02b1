// The temporary directory of a test: made under TMPDIR, given to nobody when the test asks and
// runs as root, and removed at the end even where the program took permissions away.

#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "pty_fds.h"

namespace qmtest {
namespace {

// The modes of what the directory holds: a directory made by Write(), and one made removable.
constexpr mode_t kMadeDirectoryMode = 0755;
constexpr mode_t kRemovableMode = 0700;

// Gives the owner write and search permission on every directory below path, so that removal
// cannot be stopped by modes the program set.
void MakeRemovable(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  chmod(path.c_str(), kRemovableMode);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
    MakeRemovable(entry.path().string());
  }
}

}  // namespace

TempDir::TempDir(bool chown_to_nobody) {
  const char* base = std::getenv("TMPDIR");
  std::string templ =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/quilmark-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw SystemError("TempDir: mkdtemp " + templ, errno);
  path_ = templ;
  if (chown_to_nobody && geteuid() == 0) {
    chowned_ = true;
    GiveAway(path_);
  }
}

TempDir::~TempDir() {
  MakeRemovable(path_);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::GiveAway(const std::string& path) const {
  if (chowned_ && lchown(path.c_str(), kNobodyUid, kNobodyGid) != 0) {
    throw SystemError("TempDir: chown " + path, errno);
  }
}

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string path = File(name);
  // Create missing parent directories one by one, so each can be given away.
  for (size_t slash = path.find('/', path_.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), kMadeDirectoryMode) == 0) {
      GiveAway(dir);
    } else if (errno != EEXIST) {
      throw SystemError("TempDir: mkdir " + dir, errno);
    }
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("TempDir: cannot write " + path);
  }
  GiveAway(path);
}

std::string TempDir::Read(std::string_view name) const {
  std::string path = File(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("TempDir: cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempDir::Exists(std::string_view name) const {
  struct stat st {};
  return lstat(File(name).c_str(), &st) == 0;
}

std::vector<std::string> TempDir::Entries(std::string_view below) const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(File(below))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qmtest
