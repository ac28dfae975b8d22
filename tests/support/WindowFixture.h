#pragma once
// The real window offscreen, its Serial1 on a pty with the emulated chip on the other side.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/TForm1.h"
#include "emulator/ChipPeer.h"
#include "tests/support/AnsweringDialogs.h"
#include "tests/support/DataRecord.h"
#include "tests/support/PortMapping.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowControls.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }
inline void PrintTo(const QStringList& List, std::ostream* Out) { *Out << '[' << List.join(", ").toStdString() << ']'; }

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A window on SettingsFile, its driver guarded against the machine's serial ports, its
  // dialogs answered by Dialogs; Ui has its controls.
  void OpenWindow();
  // Presses Start with the dialog answering Path.
  void StartRun(const std::string& Path);
  // Types Digit into the port field, as the user would.
  void TypePort(char Digit);
  // Waits until the window is idle again; false if it is not within Timeout.
  bool WaitForIdle(std::chrono::milliseconds Timeout = std::chrono::seconds(20));
  // Runs Path to its end and returns the session the chip saw.
  TChipSession Program(const std::string& Path, std::chrono::milliseconds Timeout = std::chrono::seconds(20));
  // Writes Text into a file of the test's own and returns its path.
  std::string WriteFile(const std::string& Name, const std::string& Text);

  TChipPeer Peer;
  std::unique_ptr<TScopedPortMapping> Mapping;
  TAnsweringDialogs Dialogs;  // the window's word answers every configuration question
  std::unique_ptr<TForm1> Form;
  TWindowControls Ui;
  QStringList Statuses;   // every status text, in order
  QStringList Addresses;  // every address text, in order
  TTempDir Temp{"velmora-window"};
  const std::string Dir = Temp.Path();
  // The window's settings, fresh for each test.
  const QString SettingsFile = QString::fromStdString(Dir + "/velmora.conf");
  // The ledger the window records its runs in, fresh for each test.
  const QString LedgerFile = QString::fromStdString(Dir + "/ledger.sqlite");
};
