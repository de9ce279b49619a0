// The airport's shapefile export under a German locale (a comma as the
// decimal separator, as a Qt application takes the user's): every record
// of both tables holds its "Z" in the dBASE form, which OGR reads without
// a warning, and the caller's locale is the same afterwards.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>

#include "AirportTestUtil.h"
#include "GuiApp.h"
#include "airport/Airport.h"
#include "tests/common/CommaLocale.h"

using namespace airporttest;

TEST(AirportShapefileLocale, TablesInTheDbaseFormUnderACommaLocale) {
  ASSERT_TRUE(ensureGuiApp());
  QTemporaryDir dir;
  Airport a;
  ASSERT_TRUE(a.open(copySample(dir.filePath("in"))));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("out")));
  const wqtest::CommaLocale german;
  ASSERT_TRUE(german.isSet()) << "the locale de_DE.UTF-8 is missing: scripts/install-deps.sh makes it";
  ASSERT_TRUE(a.exportShapefiles(dir.filePath("out/site.shp"))) << a.fileError.toStdString();
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), wqtest::CommaLocale::kName);
  for (const char* table : {"site_l", "site_p"}) {
    SCOPED_TRACE(table);
    const QByteArray dbf = readBytes(dir.filePath(QString("out/%1.dbf").arg(table)));
    ASSERT_GT(dbf.size(), 32);
    const auto word = [&](int at, int bytes) {
      int v = 0;
      for (int i = bytes - 1; i >= 0; --i) v = v * 256 + static_cast<unsigned char>(dbf[at + i]);
      return v;
    };
    const int records = word(4, 4), header = word(8, 2), length = word(10, 2);
    ASSERT_GT(records, 0);
    ASSERT_EQ(length, 8);
    for (int r = 0; r < records; ++r) EXPECT_EQ(dbf.mid(header + r * length, length), " " "  0.000") << r;
    const QString ogrinfo = QStandardPaths::findExecutable("ogrinfo");
    if (ogrinfo.isEmpty()) continue;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ogrinfo, {"-ro", "-al", dir.filePath(QString("out/%1.shp").arg(table))});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString report = QString::fromUtf8(p.readAll());
    EXPECT_EQ(report.count("Z (Real) = 0.000"), records) << report.toStdString();
    EXPECT_FALSE(report.contains("Warning")) << report.toStdString();
  }
}
