#pragma once
// `velmora program --port 1,2,3,4`: one round of a gang, a chip in each socket written at once,
// and the ports it is given as the user named them.
#include <QJsonObject>
#include <memory>
#include <string>
#include <vector>

#include "app/CheckedFile.h"
#include "app/GangSocket.h"
#include "ledger/Ledger.h"
#include "platform/PortNames.h"
#include "programming/Configuration.h"

// --port's sockets: the list split at its commas, each a COM number or a device path as --port
// takes one, the numbers looked up in Map. Socket numbers are the positions in the list, from 1.
struct TGangPorts {
  std::vector<TGangPort> Ports;
  std::string UsageProblem;   // not a list of ports: an empty one, one device twice
  std::string SerialProblem;  // a COM number that stands for no device, said as its failure
};
// Whether Argument names several ports.
bool IsPortList(const std::string& Argument);
TGangPorts GangPorts(const std::string& Argument, const platform::TPortMap& Map);

// "1 to 4", "1, 2 and 4", "3": socket numbers as the lines say them.
std::string SocketList(const std::vector<int>& Sockets);
// "socket 3", "sockets 1 to 4"
std::string GangSockets(const std::vector<int>& Sockets);
// The port as the lines name it: COM2 for --port's 2, a path as given.
std::string GangPortLabel(const TGangPort& Port);

struct TGangOptions {
  std::vector<TGangPort> Ports;
  std::shared_ptr<const TCheckedFile> File;
  TFuses Fuses;
  bool Erase = false;
  bool Quiet = false;
  bool Json = false;
  // The fields every chip's JSON object begins with: the command, the chip, the file, the ledger.
  QJsonObject Report;
};

// The round on Ledger, already opened. The exit status: 0 when every socket's chip was written, 3
// when a port failed (before the round: nothing written), 4 when a record could not be written,
// 128 + the signal that stopped it.
int ProgramGang(const TGangOptions& Options, ledger::TLedger& Ledger);
