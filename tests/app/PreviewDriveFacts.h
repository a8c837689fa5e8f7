// The details pane's facts of a mounted file system, checked against df's
// view of it: the captions in their order and each value.
#pragma once

#include "app/PreviewPresenter.h"
#include "tests/support/ShellCommands.h"

#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::test {

inline void ExpectDriveFactsAsDf(const TPreviewPane& pPane, const std::string& pPoint) {
  std::vector<std::string> captions;
  for (const TPreviewProperty& property : pPane.Properties())
    captions.push_back(property.Caption.toStdString());
  EXPECT_EQ(captions, (std::vector<std::string>{"Name", "Total size", "Free space", "File system"}));
  int status = 0;
  std::istringstream df(CommandOutput(
      "df -B1 --output=size,avail,fstype " + ShellQuote(pPoint) + " | tail -n 1", status));
  std::string size, available, type;
  df >> size >> available >> type;
  const auto digits = [](QString pText) { return pText.remove(QRegularExpression("[^0-9]")); };
  EXPECT_EQ(digits(pPane.PropertyValue("Total size")).toStdString(), size);
  EXPECT_EQ(digits(pPane.PropertyValue("Free space")).toStdString(), available);
  EXPECT_EQ(pPane.PropertyValue("File system").toStdString(), type);
}

} // namespace norvane::test
