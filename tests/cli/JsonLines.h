#pragma once
// The objects of output that holds one JSON object a line (a batch's chips, a gang's sockets, then
// a summary), each line failing the test when it is not one.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<QJsonObject> JsonLines(const std::string& Out) {
  std::vector<QJsonObject> objects;
  std::istringstream lines(Out);
  for (std::string line; std::getline(lines, line);) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in\n" << line;
    objects.push_back(doc.object());
  }
  return objects;
}
