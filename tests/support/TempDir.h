#pragma once
// A directory of the test's own under /tmp, removed with everything in it when the object goes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TTempDir {
 public:
  // Stem names the directory, e.g. "velmora-window"; Path() is empty if it could not be made.
  explicit TTempDir(const std::string& Stem) {
    std::string pattern = "/tmp/" + Stem + "-XXXXXX";
    if (mkdtemp(pattern.data())) Dir = pattern;
  }
  ~TTempDir() {
    std::error_code ignored;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return Dir; }
  // Text written as it is, byte for byte, to Name in the directory; its path.
  std::string Write(const std::string& Name, const std::string& Text) const {
    const std::string path = Dir + "/" + Name;
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }

 private:
  std::string Dir;
};
