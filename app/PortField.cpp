#include "app/PortField.h"

#include <QActionGroup>
#include <QKeyEvent>
#include <algorithm>

namespace {
// What the field takes as a choice of port: a key that types a printable character, and
// Backspace. Delete types U+007F under X; shortcuts and cursor keys are the field's own.
bool ChoosesPort(const QKeyEvent& Key) {
  if (Key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (Key.key() == Qt::Key_Backspace) return true;
  return !Key.text().isEmpty() && Key.text().at(0).isPrint();
}

// The environment decides over any choice: a device named in VELMORA_COMn, or none when it is empty.
bool FromEnvironment(const platform::TPortDevice& Device) {
  return Device.Source == platform::TPortDevice::Environment || Device.Source == platform::TPortDevice::None;
}

// "COM1 is /dev/ttyUSB0, from VELMORA_COM1", as the tool tip and the menu say it.
QString Where(int Port, const platform::TPortDevice& Device) {
  QString text = Device ? QStringLiteral("COM%1 is %2").arg(Port).arg(QString::fromStdString(Device.Path))
                        : QStringLiteral("COM%1 stands for no device: %2").arg(Port).arg(
                              QString::fromStdString(Device.Problem));
  if (Device.Source == platform::TPortDevice::Environment) {
    text += QStringLiteral(", from %1").arg(QString::fromStdString(Device.Variable));
  }
  return text;
}
}  // namespace

TPortField::TPortField(QWidget* Parent) : QLineEdit(Parent) {
  // Whatever else edits the field (a paste, a drop, Delete) leaves it showing the port in use.
  connect(this, &QLineEdit::textEdited, this, [this] { setText(QString::number(Number)); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { MakeMenu()->exec(mapToGlobal(At)); });
}

void TPortField::Attach(const platform::TPortMap& Map, std::function<std::vector<platform::TSerialDevice>()> List) {
  Ports = &Map;
  ListDevices = std::move(List);
}

void TPortField::keyPressEvent(QKeyEvent* Event) {
  if (!ChoosesPort(*Event)) {
    QLineEdit::keyPressEvent(Event);
    return;
  }
  // Any key but 1 to 4, Backspace included, is port 1.
  const QChar key = Event->key() == Qt::Key_Backspace ? QChar(u'\b') : Event->text().at(0);
  const int port = key >= QLatin1Char('1') && key <= QLatin1Char('4') ? key.unicode() - '0' : 1;
  ShowPort(port);
  emit PortChosen(port);
}

void TPortField::ShowPort(int Port) {
  Number = Port;
  setText(QString::number(Port));
  if (!Ports) return;
  setToolTip(Where(Port, Ports->Resolve(Port)) + QStringLiteral("\nRight-click to choose the device"));
}

std::unique_ptr<QMenu> TPortField::MakeMenu() {
  auto menu = std::make_unique<QMenu>(this);
  const std::optional<std::string> chosen = Ports ? Ports->Chosen(Number) : std::nullopt;
  auto* group = new QActionGroup(menu.get());
  auto offer = [&](const QString& Text, const std::string& Path) {
    QAction* action = menu->addAction(Text);
    action->setCheckable(true);
    action->setChecked(chosen.value_or(std::string()) == Path);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, Path] { emit DeviceChosen(Number, Path); });
  };
  menu->addSection(QStringLiteral("Device for COM%1").arg(Number));
  const platform::TPortDevice device = Ports ? Ports->Resolve(Number) : platform::TPortDevice{};
  // A choice made here does not count while the environment names the device.
  const bool environment = Ports && FromEnvironment(device);
  if (environment) menu->addAction(Where(Number, device))->setEnabled(false);
  // The stable name is the one remembered: a converter plugged in again may get another ttyUSB.
  for (const platform::TSerialDevice& present : ListDevices ? ListDevices() : std::vector<platform::TSerialDevice>{}) {
    if (present.ById.empty()) {
      offer(QString::fromStdString(present.Path), present.Path);
    } else {
      offer(QStringLiteral("%1 (%2)").arg(QString::fromStdString(present.ById), QString::fromStdString(present.Path)),
            present.ById);
    }
  }
  if (group->actions().isEmpty()) menu->addAction(QStringLiteral("No USB serial device found"))->setEnabled(false);
  menu->addSeparator();
  // Where the COM number goes without a choice.
  const QString unchosen = !environment ? QStringLiteral("/dev/ttyS%1").arg(Number - 1)
                           : device     ? QStringLiteral("%1 from %2").arg(QString::fromStdString(device.Path),
                                                                           QString::fromStdString(device.Variable))
                                        : QString::fromStdString(device.Problem);
  offer(unchosen + QStringLiteral(" (none chosen)"), std::string());
  if (chosen && std::none_of(group->actions().cbegin(), group->actions().cend(),
                             [](const QAction* A) { return A->isChecked(); })) {
    // Chosen once, not present now: shown so that it can be seen and dropped.
    offer(QString::fromStdString(*chosen) + QStringLiteral(" (not present)"), *chosen);
  }
  return menu;
}
