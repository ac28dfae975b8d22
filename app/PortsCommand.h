#pragma once
// `velmora ports`: the serial devices present and what COM1 to COM9 stand for.
#include "platform/PortNames.h"

int ListPorts(const platform::TPortMap& Map);
