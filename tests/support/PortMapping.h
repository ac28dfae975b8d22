#pragma once
#include <string>

// Sets VELMORA_COM<Port> to Path for the life of the object, restoring the old value after.
class TScopedPortMapping {
 public:
  TScopedPortMapping(int Port, const std::string& Path);
  ~TScopedPortMapping();

 private:
  std::string Name;
  bool HadOld = false;
  std::string Old;
};
