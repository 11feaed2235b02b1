// A temporary directory for a test's files, removed with everything in it at its end.
#ifndef QUILMARK_TESTS_HARNESS_TEMP_DIR_H_
#define QUILMARK_TESTS_HARNESS_TEMP_DIR_H_

#include <string>
#include <string_view>
#include <vector>

namespace qmtest {

class TempDir {
 public:
  // chown_to_nobody: when root, the directory (and every file or directory Write() creates in it)
  // belongs to 65534:65534.
  explicit TempDir(bool chown_to_nobody = false);
  ~TempDir();

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const;
  // Creates or replaces the file (and any missing parent directories).
  void Write(std::string_view name, std::string_view bytes) const;
  // Whole contents; throws std::runtime_error if the file cannot be read.
  std::string Read(std::string_view name) const;
  // True if the name exists (a dangling symlink counts).
  bool Exists(std::string_view name) const;
  // The names in the directory, or in the directory below it, sorted.
  std::vector<std::string> Entries(std::string_view below = "") const;

 private:
  void GiveAway(const std::string& path) const;

  std::string path_;
  bool chowned_ = false;
};

}  // namespace qmtest

#endif  // QUILMARK_TESTS_HARNESS_TEMP_DIR_H_
