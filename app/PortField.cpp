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
  const platform::TPortDevice device = Ports->Resolve(Port);
  QString tip = device ? QStringLiteral("COM%1 is %2").arg(Port).arg(QString::fromStdString(device.Path))
                       : QStringLiteral("COM%1 stands for no device: %2").arg(Port).arg(
                             QString::fromStdString(device.Problem));
  if (device.Source == platform::TPortDevice::Environment) {
    tip += QStringLiteral(", from %1").arg(QString::fromStdString(device.Variable));
  }
  setToolTip(tip + QStringLiteral("\nRight-click to choose the device"));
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
  // The stable name is the one remembered: a converter plugged in again may get another ttyUSB.
  for (const platform::TSerialDevice& device : ListDevices ? ListDevices() : std::vector<platform::TSerialDevice>{}) {
    if (device.ById.empty()) {
      offer(QString::fromStdString(device.Path), device.Path);
    } else {
      offer(QStringLiteral("%1 (%2)").arg(QString::fromStdString(device.ById), QString::fromStdString(device.Path)),
            device.ById);
    }
  }
  if (group->actions().isEmpty()) menu->addAction(QStringLiteral("No USB serial device found"))->setEnabled(false);
  menu->addSeparator();
  offer(QStringLiteral("/dev/ttyS%1 (none chosen)").arg(Number - 1), std::string());
  if (chosen && std::none_of(group->actions().cbegin(), group->actions().cend(),
                             [](const QAction* A) { return A->isChecked(); })) {
    // Chosen once, not present now: shown so that it can be seen and dropped.
    offer(QString::fromStdString(*chosen) + QStringLiteral(" (not present)"), *chosen);
  }
  return menu;
}
