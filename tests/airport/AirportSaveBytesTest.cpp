// Saves and exports write the same bytes from any process: the attributes
// of every XML file the toolkit writes (the main file and the side files
// of both save modes by both roads, shape files, the KML files) stand in
// one order, whatever Qt's hash seed, and a file written and read back is
// written again as it was.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AirportTestUtil.h"
#include "GuiApp.h"
#include "airport/Airport.h"

using namespace airporttest;

namespace {

// The files below the folder by path, with the folder's own path in them
// written as "OUT", a shapefile table's date of its last change masked,
// and the record of written files left out (it holds the files' hashes).
QMap<QString, QByteArray> written(const QString& folder) {
  QMap<QString, QByteArray> files;
  const QMap<QString, QByteArray> all = snapshot(folder);
  for (auto it = all.begin(); it != all.end(); ++it) {
    const QString name = QFileInfo(it.key()).fileName();
    if (name.startsWith(".wq_written")) continue;
    QByteArray bytes = it.value();
    bytes.replace(QFile::encodeName(folder), "OUT");
    if (name.endsWith(".dbf") && bytes.size() > 4) bytes.replace(1, 3, "YMD");
    files.insert(it.key(), bytes);
  }
  return files;
}

// The start tags of the text whose attributes are not in name order.
QStringList unorderedTags(const QByteArray& text) {
  static const QRegularExpression tag(QStringLiteral("<[A-Za-z_][^ />]*((?: [^ =]+=\"[^\"]*\")*) ?/?>"));
  static const QRegularExpression attribute(QStringLiteral(" ([^ =]+)="));
  QStringList out;
  for (auto m = tag.globalMatch(QString::fromUtf8(text)); m.hasNext();) {
    const QRegularExpressionMatch t = m.next();
    QStringList names;
    for (auto a = attribute.globalMatch(t.captured(1)); a.hasNext();) names << a.next().captured(1);
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    if (names != sorted) out << t.captured(0);
  }
  return out;
}

}  // namespace

// The tool, run twice on the sample with different hash seeds, writes the
// same files: its saves in one file and with side files, the KML files
// and the shapefiles.  Every XML file's attributes are in name order.
TEST(AirportSaveBytes, TheSameFromProcessesOfOtherHashSeeds) {
  QTemporaryDir dir;
  const QString in = dir.filePath("in");
  ASSERT_FALSE(copySample(in).isEmpty());
  QList<QMap<QString, QByteArray>> outputs;
  for (const char* seed : {"1", "2", "12345"}) {
    const QString out = dir.filePath(QStringLiteral("out-") + seed);
    BoundedProcess p;
    startAirportRun(p, in, out, {{"QT_HASH_SEED", seed}});
    ASSERT_TRUE(ranToItsEnd(p));
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    outputs << written(out);
  }
  ASSERT_GT(outputs[0].size(), 20);
  int xml = 0;
  for (auto it = outputs[0].begin(); it != outputs[0].end(); ++it) {
    for (int i = 1; i < outputs.size(); ++i)
      EXPECT_EQ(outputs[i].value(it.key()).toStdString(), it.value().toStdString()) << it.key().toStdString();
    // The copy of the input is not written by the toolkit.
    const QString suffix = QFileInfo(it.key()).suffix().toLower();
    if ((suffix == "xml" || suffix == "kml") && !it.key().startsWith("source/")) {
      ++xml;
      EXPECT_EQ(unorderedTags(it.value()), QStringList()) << it.key().toStdString();
    }
  }
  EXPECT_GE(xml, 16);
  for (int i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i].keys(), outputs[0].keys());
}

// Each save read back and saved again, in both modes, writes what it read:
// the main file, side files, shape files and light-type file byte for byte.
TEST(AirportSaveBytes, AFileReadBackIsWrittenAsItWas) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("in"))));
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "with side files" : "in one file");
    const QString first = dir.filePath(separate ? "separate" : "single");
    const QString second = first + "-again";
    ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
    ASSERT_TRUE(a.save(first + "/Airport.xml", separate)) << a.fileError.toStdString();
    Airport back;
    ASSERT_TRUE(back.open(first + "/Airport.xml"));
    ASSERT_TRUE(back.save(second + "/Airport.xml", separate)) << back.fileError.toStdString();
    QStringList files;
    for (const QString& f : filesBelow(first)) {
      if (QFileInfo(f).fileName().startsWith('.')) continue;
      files << f;
      EXPECT_EQ(readBytes(second + "/" + f).toStdString(), readBytes(first + "/" + f).toStdString())
          << f.toStdString();
    }
    EXPECT_GE(files.size(), separate ? 12 : 2);
  }
}
