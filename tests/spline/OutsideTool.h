#pragma once
// Runs an outside reference tool (xmllint, ogrinfo, ...) for the tests.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace outside {

struct Tool {
  int code = -1;
  QByteArray out;
};

// False when the tool is not installed.
inline bool runTool(const QString& program, const QStringList& args, Tool& result) {
  const QString exe = QStandardPaths::findExecutable(program);
  if (exe.isEmpty()) return false;
  QProcess p;
  p.start(exe, args);
  p.waitForFinished(60000);
  result.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  result.out = p.readAllStandardOutput();
  return true;
}

}  // namespace outside

#define REQUIRE_TOOL(name) \
  if (QStandardPaths::findExecutable(name).isEmpty()) GTEST_SKIP() << name " absent"
