#pragma once
// What sha256sum, not velmora, says of a file: the oracle for the digests velmora records.
#include <cstdio>
#include <string>

inline std::string Sha256Sum(const std::string& Path) {
  std::string out;
  if (std::FILE* pipe = popen(("sha256sum '" + Path + "'").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out.substr(0, out.find(' '));
}
