/*
 * Sets a serial port up for the programming adapter's 1200-baud, 7-bit line and gives how long one
 * character takes on it.
 */
#include "app/ProgrammerPort.h"

#include "platform/LineTime.h"
#include "serial/TSerial.h"

void SetUpProgrammerPort(TSerial& Serial) {
  Serial.SetBaudrate(1200);
  Serial.SetRxQueueSize(100);
  Serial.SetTxQueueSize(100);
  Serial.SetCheckParity(false);
  Serial.SetNotifyErrors(neEvent);
}

std::chrono::nanoseconds ProgrammerCharacterTime() {
  platform::TLineSettings line;
  line.BaudRate = 1200;
  line.ByteSize = 7;
  return platform::CharacterTime(line);
}
