#pragma once
// The main window: the controls of TForm1.ui, a view of the programming session that owns the
// port, its timer and the run. Every handler runs on the window thread.
#include <QFileDialog>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/Settings.h"
#include "platform/SerialDevices.h"
#include "app/ProgrammerSession.h"
#include "ui_TForm1.h"

// The controls are public members named as in the form. The session runs the programming; the
// window maps what it shows onto its controls.
class TForm1 : public QWidget, public Ui::TForm1, private IRunView {
  Q_OBJECT

 public:
  // The controls start as SettingsFile left them; the devices chosen there go to the port mapping.
  explicit TForm1(std::shared_ptr<platform::ISerialDriver> Driver = platform::SystemSerialDriver(),
                  const QString& SettingsFile = TSettings::UserFile(), QWidget* Parent = nullptr);
  ~TForm1() override;

  // Asks for the HEX file; false when the user cancels. Tests put their own chooser here.
  std::function<bool(QString& Path)> ChooseHexFile;

  // The file asks for another configuration word than the fuse controls give: which one is
  // written? Text shows both; FileWordOffered is false when the controls cannot show the file's.
  enum eConfigAnswer { caFile, caWindow, caCancel };
  std::function<eConfigAnswer(const QString& Text, bool FileWordOffered)> AskConfiguration;

  // The serial devices the port field's context menu offers. Tests put their own list here.
  std::function<std::vector<platform::TSerialDevice>()> ListDevices;
  // That menu, as a right click on the port field shows it: a device chosen there becomes the
  // current COM number's.
  std::unique_ptr<QMenu> MakePortMenu();

  // The next file dialog opens at Path, its directory and the file selected (velmora FILE).
  void PreselectHexFile(const QString& Path) { Preselected = Path; }

  // Ends a run at once and closes the port, as when the program is told to terminate.
  void Shutdown();

  // Handlers, named after the control and the event.
  void FormCreate();
  void ScrollBar1Change();
  void ComEditKeyPress(QChar& Key);
  void ExitButtClick();
  bool FormCloseQuery();
  void LoadButtClick();

  bool RunInProgress() const;

  TProgrammerSession Session;

 signals:
  void Closed();  // the window has accepted to close
  // Every text put into the status line and the address line, in order, repeats included.
  void StatusShown(const QString& Text);
  void AddressShown(const QString& Text);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // The run's view.
  void ShowStatus(const std::string& Text, const std::string& Reason) override;
  void ShowAddress(const std::string& Text) override;
  TFuses Fuses() override;
  void RunStarted() override;
  void MessageSent() override;
  void RunEnded(eRunEnd How) override;

  bool RunOpenDialog(QString& Path);
  eConfigAnswer RunConfigurationQuestion(const QString& Text, bool FileWordOffered);
  // False when the user cancels at the question; may set the fuse controls to the file's word.
  bool SettleConfiguration();
  void SetFuses(const TFuses& Fuses);
  std::string PortDevice() const;
  void ChoosePortDevice(const std::string& Path);
  void ShowPortDevice();
  void ShowProgress();
  void RestoreSettings();
  void SaveSettings();

  QFileDialog* OpenDialog1 = nullptr;
  QString Preselected;
  int32_t OscSelect = 0;
  TSettings Settings;
  TRemembered Remembered;
  bool Restored = false;  // nothing is saved while the settings are put into the controls
};
