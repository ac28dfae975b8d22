#pragma once
// `velmora check`: the file read as a run reads it, and what a run would write, or the line it
// would stop at.
#include <string>

#include "programming/Configuration.h"

// FusesGiven: fuse options were given, whose word a run writes in place of the file's.
int CheckFile(const std::string& Path, const TFuses& Fuses, bool FusesGiven);
