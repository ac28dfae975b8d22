/*
 * Points VELMORA_COM<Port> at a path while the object lives: port 3 sets VELMORA_COM3, and the
 * destructor puts back the old value or removes it.
 */
#include "tests/support/PortMapping.h"

#include <cstdlib>

TScopedPortMapping::TScopedPortMapping(int Port, const std::string& Path) : Name("VELMORA_COM" + std::to_string(Port)) {
  if (const char* old = std::getenv(Name.c_str())) {
    HadOld = true;
    Old = old;
  }
  setenv(Name.c_str(), Path.c_str(), 1);
}

TScopedPortMapping::~TScopedPortMapping() {
  if (HadOld) {
    setenv(Name.c_str(), Old.c_str(), 1);
  } else {
    unsetenv(Name.c_str());
  }
}
