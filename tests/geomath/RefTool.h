#pragma once
// Runs an outside reference program (GeographicLib, PROJ) on lines of input
// and returns its output split into rows of numbers.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QRegularExpression>

#include <limits>

#include <string>
#include <vector>

namespace geodref {

inline bool available(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// One line of input per element; one row of whitespace-separated numbers per
// output line. Empty when the program fails.
inline std::vector<std::vector<double>> run(const QString& program, const QStringList& args,
                                            const std::vector<std::string>& lines) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(10000)) return {};
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  p.write(input.data(), static_cast<qint64>(input.size()));
  p.closeWriteChannel();
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
  std::vector<std::vector<double>> rows;
  const QStringList out = QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  for (const QString& line : out) {
    std::vector<double> row;
    for (const QString& tok : line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
      bool ok = false;
      const double v = tok.toDouble(&ok);
      row.push_back(ok ? v : std::numeric_limits<double>::quiet_NaN());
    }
    rows.push_back(row);
  }
  return rows;
}

// A number as fixed-point text (no exponent: GeographicLib reads "e" as a
// hemisphere), "." as the decimal point.
inline std::string num(double v) { return QString::number(v, 'f', 15).toStdString(); }

}  // namespace geodref

#define REQUIRE_TOOL(program)                                                  \
  do {                                                                         \
    if (!geodref::available(program)) GTEST_SKIP() << program << " not found"; \
  } while (0)
