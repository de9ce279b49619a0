// Drawing of splines, shapes and labels, checked by painting into images
// (offscreen) and probing pixels, and by the structure of painter paths.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "spline/Shape.h"
#include "spline/Spline.h"
#include "spline/SplineDraw.h"

// fontconfig keeps its caches until process exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Text needs the font database of a GUI application.
bool ensureGuiApp() {
  // An existing QGuiApplication is reused. Any other kind of core application rules out creating
  // one, so the font tests skip.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  if (QCoreApplication::instance()) return false;
  // An offscreen platform is chosen only when the environment names none.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps references to argc and argv for its whole life, so they are static. The
  // application is created once and never deleted.
  static int argc = 1;
  static char arg0[] = "test_spline";
  static char* argv[] = {arg0, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app != nullptr;
}

// Starting from black means any pixel with non-zero RGB was painted.
QImage blank(int w = 100, int h = 100) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::black);
  return img;
}

Spline* square(double a, double b, bool closed, bool filled) {
  // Arguments: name, closed, thickness -1.0, green line, filled, blue fill. Knots go at (a,a),
  // (b,a), (b,b) and (a,b).
  auto* s = new Spline("Square", closed, -1.0, QColor(Qt::green), filled, QColor(Qt::blue));
  for (const Point3d& p : {Point3d(a, a, 0), Point3d(b, a, 0), Point3d(b, b, 0), Point3d(a, b, 0)})
    s->insertKnot(new Knot(p, 0.0, 0));
  return s;
}

// Only RGB is compared and alpha is ignored. Each channel may differ by up to tol.
bool near(QRgb c, const QColor& expected, int tol = 2) {
  return std::abs(qRed(c) - expected.red()) <= tol && std::abs(qGreen(c) - expected.green()) <= tol &&
         std::abs(qBlue(c) - expected.blue()) <= tol;
}

// img.valid skips coordinates outside the image, so callers may pass rectangles that overrun it.
int litPixels(const QImage& img, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (img.valid(x, y) && (img.pixel(x, y) & 0xffffff) != 0) ++n;
  return n;
}

}  // namespace

TEST(SplineDraw, PainterPathOfOpenAndClosedSplines) {
  std::unique_ptr<Spline> s(square(0, 1, true, true));
  QPainterPath p = s->toPainterPath();
  // One moveTo plus 4 cubics, each taking a CurveTo and two data elements: 1 + 12 = 13. The closed
  // path ends back at (0,0).
  ASSERT_EQ(p.elementCount(), 1 + 4 * 3);
  EXPECT_TRUE(p.elementAt(0).isMoveTo());
  for (int i = 1; i < 13; i += 3) EXPECT_EQ(p.elementAt(i).type, QPainterPath::CurveToElement);
  EXPECT_EQ(p.currentPosition(), QPointF(0, 0));

  s->closed = false;
  p = s->toPainterPath();
  // Open, the path drops the closing cubic and ends at the last knot (0,1).
  EXPECT_EQ(p.elementCount(), 1 + 3 * 3);
  EXPECT_EQ(p.currentPosition(), QPointF(0, 1));

  // Mapped by the frame unless local; the cached path stays local.
  s->m_transform.translate(Point3d(10, 0, 0));
  // Passing false maps the path by the frame, so its left edge moves to 10. The cached s->path and
  // addToPath both stay at 0.
  const QRectF world = s->toPainterPath(false).boundingRect();
  EXPECT_DOUBLE_EQ(world.left(), 10.0);
  EXPECT_DOUBLE_EQ(s->path.boundingRect().left(), 0.0);
  QPainterPath target;
  s->addToPath(target);
  EXPECT_DOUBLE_EQ(target.boundingRect().left(), 0.0);

  // Flags 4 and 32 each give an empty path.
  for (int hidden : {4, 32}) {
    s->flags.assign(hidden);
    EXPECT_TRUE(s->toPainterPath().isEmpty()) << hidden;
  }
  Spline one("One");
  one.appendPoint(Point3d(1, 1, 0));
  // A single open knot has no segment, so its path is empty.
  EXPECT_TRUE(one.toPainterPath().isEmpty());
  one.closed = true;
  one.knots[0]->outVec = Point3d(2, 1, 0);
  one.knots[0]->inVec = Point3d(1, 2, 0);
  EXPECT_EQ(one.toPainterPath().elementCount(), 4) << "a closed knot is one segment to itself";
}

// With flag 8 the fill becomes (128,0,128) and the edge red. With flag 64 both colours move
// halfway toward gray. Pixel (50,50) is inside the square and (20,50) lies on its left edge.
TEST(SplineDraw, ColoursFollowTheFlags) {
  const struct {
    int flags;
    QColor fill;
    QColor edge;
  } cases[] = {
      {0, QColor(Qt::blue), QColor(Qt::green)},
      {8, QColor(128, 0, 128), QColor(Qt::red)},
      {64, lerpColor(QColor(Qt::blue), QColor(Qt::gray), 0.5), lerpColor(QColor(Qt::green), QColor(Qt::gray), 0.5)},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Spline> s(square(20, 80, true, true));
    s->flags.assign(c.flags);
    QImage img = blank();
    {
      QPainter painter(&img);
      s->draw(&painter, 0.0, false);
    }
    // Drawing is expected to set flag 1024.
    EXPECT_TRUE(s->flags.test(1024));
    EXPECT_TRUE(near(img.pixel(50, 50), c.fill)) << c.flags << " " << std::hex << img.pixel(50, 50);
    EXPECT_TRUE(near(img.pixel(20, 50), c.edge)) << c.flags << " " << std::hex << img.pixel(20, 50);
  }
}

TEST(SplineDraw, HiddenSplinesDrawNothing) {
  // Each hidden flag wins over 8 and 0x8000: nothing is lit and 1024 stays clear.
  for (int hidden : {4, 32, 36}) {
    std::unique_ptr<Spline> s(square(20, 80, true, true));
    s->flags.assign(hidden | 8 | 0x8000);
    QImage img = blank();
    {
      QPainter painter(&img);
      s->draw(&painter, 5.0, false);
    }
    EXPECT_EQ(litPixels(img, img.rect()), 0) << hidden;
    EXPECT_FALSE(s->flags.test(1024)) << hidden;
  }
}

TEST(SplineDraw, KnotMarkersRedWhereFlagged) {
  std::unique_ptr<Spline> s(square(20, 80, false, false));
  // The third knot (80,80) gets flag 8 and should be marked red.
  s->knots[2]->flags.set(8);
  QImage img = blank();
  {
    QPainter painter(&img);
    // Marker size 4: the first knot's marker is green and the others are white.
    s->draw(&painter, 4.0, false);
  }
  EXPECT_TRUE(near(img.pixel(20, 20), QColor(Qt::green))) << "the first knot";
  EXPECT_TRUE(near(img.pixel(80, 20), QColor(Qt::white)));
  EXPECT_TRUE(near(img.pixel(80, 80), QColor(Qt::red))) << "flag 8";
  EXPECT_TRUE(near(img.pixel(20, 80), QColor(Qt::white)));

  // Without a marker size no markers.
  QImage plain = blank();
  {
    QPainter painter(&plain);
    s->draw(&painter, 0.0, false);
  }
  EXPECT_TRUE(near(plain.pixel(80, 80), QColor(Qt::green))) << "just the line";
  EXPECT_FALSE(near(plain.pixel(82, 82), QColor(Qt::red)));
}

// The painter scale is 4 and column x = 40 crosses the line at local x = 10. Thickness -2 gives 2
// pixels, i.e. 0.5 local units times 4. Thickness 1 gives 4 pixels, thickness 0 none, and flag 8
// at least one.
TEST(SplineDraw, NegativeThicknessIsDevicePixels) {
  auto lineWidthAt = [](double thickness, int flags) {
    Spline s("Line", false, thickness, QColor(Qt::white), false, QColor(Qt::gray));
    s.flags.assign(flags);
    s.appendPoint(Point3d(2, 10, 0));
    s.appendPoint(Point3d(20, 10, 0));
    QImage img = blank();
    {
      QPainter painter(&img);
      painter.scale(4, 4);
      s.draw(&painter, 0.0, false);
    }
    return litPixels(img, QRect(40, 0, 1, 100));
  };
  EXPECT_EQ(lineWidthAt(-2.0, 0), 2) << "width 0.5 under a scale of 4";
  EXPECT_EQ(lineWidthAt(-6.0, 0), 6);
  EXPECT_EQ(lineWidthAt(1.0, 0), 4) << "a positive thickness is in local units";
  EXPECT_EQ(lineWidthAt(0.0, 0), 0) << "no pen";
  EXPECT_GE(lineWidthAt(0.0, 8), 1) << "flag 8 strokes even with thickness 0";
}

TEST(SplineDraw, SplineAndShapeFramesPlaceTheDrawing) {
  Shape shape;
  // The shape shifts by (0,30) and the spline by (40,0), so the square 10..20 lands at x 50..60, y
  // 40..50 and (55,45) is inside its fill. Rows 0..37 must stay dark.
  shape.m_transform.translate(Point3d(0, 30, 0));
  Spline* s = square(10, 20, true, true);
  s->m_transform.translate(Point3d(40, 0, 0));
  shape.addSpline(s);
  s->knots[0]->flags.set(8);

  QImage img = blank();
  {
    QPainter painter(&img);
    shape.draw(&painter, false);
  }
  EXPECT_TRUE(shape.flags.test(1024));
  EXPECT_TRUE(near(img.pixel(55, 45), QColor(Qt::blue)));
  EXPECT_EQ(litPixels(img, QRect(0, 0, 100, 38)), 0);
  EXPECT_FALSE(near(img.pixel(48, 38), QColor(Qt::red))) << "no knot markers in a shape";

  // keepPainterTransform: the Shape's frame is not applied, the spline's is.
  QImage kept = blank();
  {
    QPainter painter(&kept);
    shape.draw(&painter, true);
  }
  // With the shape frame left out, only the spline's shift applies: y 10..20.
  EXPECT_TRUE(near(kept.pixel(55, 15), QColor(Qt::blue)));

  // The path holds every spline's own frame but not the Shape's.
  EXPECT_EQ(shape.toPainterPath().boundingRect(), QRectF(50, 10, 10, 10));

  // assign(32) clears 1024 too, so the check below shows that drawing did not set it again.
  shape.flags.assign(32);
  QImage none = blank();
  {
    QPainter painter(&none);
    shape.draw(&painter, false);
  }
  EXPECT_EQ(litPixels(none, none.rect()), 0);
  EXPECT_FALSE(shape.flags.test(1024));
  EXPECT_TRUE(shape.toPainterPath().isEmpty());
}

TEST(SplineDraw, LabelPathPlacement) {
  if (!ensureGuiApp()) GTEST_SKIP() << "no GUI application for fonts";
  // With 0x8000 the path of "H" should start between x = 3 and 6, have its top near the baseline y
  // = 6 and reach past y = 9.
  const QPainterPath p = labelPath("H", 12, 0x8000);
  ASSERT_FALSE(p.isEmpty());
  const QRectF r = p.boundingRect();
  EXPECT_GE(r.left(), 3.0 - 0.01);
  EXPECT_LT(r.left(), 6.0);
  EXPECT_NEAR(r.top(), 6.0, 0.5) << "baseline at y = 6";
  EXPECT_GT(r.bottom(), 9.0) << "the letter above the baseline after mirroring";

  // No path without 0x8000, with 4 or 32 set, or for empty text.
  EXPECT_TRUE(labelPath("H", 12, 0).isEmpty());
  EXPECT_TRUE(labelPath("H", 12, 0x8000 | 4).isEmpty());
  EXPECT_TRUE(labelPath("H", 12, 0x8000 | 32).isEmpty());
  EXPECT_TRUE(labelPath("", 12, 0x8000).isEmpty());
}

TEST(SplineDraw, LabelsDrawOnlyInTheirScaleWindow) {
  if (!ensureGuiApp()) GTEST_SKIP() << "no GUI application for fonts";
  auto labelPixels = [](double scale, int flags, QImage* out = nullptr) {
    QImage img = blank(200, 200);
    {
      QPainter painter(&img);
      // The transform scales by scale, flips y and puts the origin at device (100,100).
      painter.setTransform(QTransform(scale, 0, 0, -scale, 100, 100));
      drawLabel(&painter, "HH", 10, flags);
    }
    if (out) *out = img;
    return litPixels(img, img.rect());
  };
  // Scales 0.5 and 2 draw the label, while 0.4 and 100 do not.
  EXPECT_GT(labelPixels(0.5, 0x8000), 0);
  EXPECT_GT(labelPixels(2.0, 0x8000), 0);
  EXPECT_EQ(labelPixels(0.4, 0x8000), 0);
  EXPECT_EQ(labelPixels(100.0, 0x8000), 0);
  EXPECT_EQ(labelPixels(1.0, 0), 0);

  // On screen the label sits right of and above the origin, in the colour
  // of the flags.
  QImage img;
  ASSERT_GT(labelPixels(1.0, 0x8000 | 8, &img), 0);
  // At scale 1, device x 0..101 is local x below 2, and device y 96..199 is local y of 4 or less.
  EXPECT_EQ(litPixels(img, QRect(0, 0, 102, 200)), 0) << "nothing left of x = 3";
  EXPECT_EQ(litPixels(img, QRect(0, 96, 200, 104)), 0) << "nothing below the baseline at y = 5";
  bool red = false;
  for (int y = 0; y < 200 && !red; ++y)
    for (int x = 0; x < 200 && !red; ++x) red = near(img.pixel(x, y), QColor(Qt::red));
  EXPECT_TRUE(red);
}

TEST(SplineDraw, ShapeAndSplineNameLabels) {
  if (!ensureGuiApp()) GTEST_SKIP() << "no GUI application for fonts";
  Shape shape;
  shape.name = "Gate";
  Spline* s = square(10, 20, false, false);
  s->name = "A";
  // A transparent line leaves only the name labels able to light pixels.
  s->lineColor = QColor(Qt::transparent);
  shape.addSpline(s);
  QImage img = blank();
  {
    QPainter painter(&img);
    painter.setTransform(QTransform(1, 0, 0, -1, 50, 50));
    shape.draw(&painter, false);
  }
  EXPECT_EQ(litPixels(img, img.rect()), 0) << "no label without 0x8000";

  shape.flags.assign(0x8000);
  {
    QPainter painter(&img);
    painter.setTransform(QTransform(1, 0, 0, -1, 50, 50));
    shape.draw(&painter, false);
  }
  // The origin sits at device (50,50). Lit pixels are expected right of it and above it, and none
  // at device y 46 and below.
  EXPECT_GT(litPixels(img, QRect(53, 0, 47, 45)), 0);
  EXPECT_EQ(litPixels(img, QRect(0, 46, 100, 54)), 0);
}

TEST(SplineDraw, DumpListsTheKnotPoints) {
  // The handler lambda captures nothing, so it converts to a function pointer and can reach only
  // static storage.
  static QStringList messages;
  messages.clear();
  const QtMessageHandler old = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { messages << m; });
  Spline s("S");
  s.appendPoint(Point3d(1.5, -2, 3));
  s.appendPoint(Point3d(4, 5, 6));
  s.dump();
  // The old handler is restored before asserting, so failing checks log through it. Two messages
  // are expected for the two knots.
  qInstallMessageHandler(old);
  ASSERT_EQ(messages.size(), 2);
  EXPECT_TRUE(messages[0].contains("1.5")) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains("-2"));
  EXPECT_TRUE(messages[1].startsWith("[")) << messages[1].toStdString();
}
