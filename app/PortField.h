#pragma once
// The main window's one-character port field: the COM number in use, chosen by a key, with a
// context menu of the serial devices present for it and a tool tip naming what it stands for.
#include <QLineEdit>
#include <QMenu>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/PortNames.h"
#include "platform/SerialDevices.h"

class TPortField : public QLineEdit {
  Q_OBJECT

 public:
  explicit TPortField(QWidget* Parent = nullptr);

  // What the field shows is resolved with Ports and its menu lists ListDevices(); both outlive it.
  void Attach(const platform::TPortMap& Ports, std::function<std::vector<platform::TSerialDevice>()> ListDevices);

  int Port() const { return Number; }
  // Shows Port as the port in use, and what it stands for now in the tool tip.
  void ShowPort(int Port);

  // The menu as a right click shows it: a device chosen there is reported with DeviceChosen.
  std::unique_ptr<QMenu> MakeMenu();

 signals:
  // A key chose Port; it is shown already.
  void PortChosen(int Port);
  // The user chose Path for the port in use; empty: none, the default serial port.
  void DeviceChosen(int Port, const std::string& Path);

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  const platform::TPortMap* Ports = nullptr;
  std::function<std::vector<platform::TSerialDevice>()> ListDevices;
  int Number = 1;
};
