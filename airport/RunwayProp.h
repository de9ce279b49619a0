#pragma once
// The painted markings of a runway: the dashed centre line, the two side
// stripes and the rows of rectangular marks (touchdown and aiming marks)
// repeated on both sides of the axis and mirrored at both ends.  Lengths are
// metres in the runway frame: "along" the axis from the first end, "across"
// it.
#include <QList>
#include <QString>

#include "spline/Flags.h"

class QDomDocument;
class QDomNode;
class Shape;

// One row of marks.
class LandBrake {
 public:
  Flags flags;
  QString Name;           // identifies the row; prefixes its marks' names
  double Width = 0.0;     // of one mark, across
  double Length = 0.0;    // of one mark, along
  int Count = 0;          // marks on each side of the axis
  double Offset = 0.0;    // first end to the row's centre; the sort key
  double COffset = 0.0;   // "C-Offset": axis to the innermost mark's centre
  double Distance = 0.0;  // gap across between marks of one side
  double flip_offset = 0.0;  // extra distance of the mirrored row from the second end

  LandBrake(double width, double length, int count, double offset, double cOffset, double distance,
            double flipOffset, const QString& name);
  explicit LandBrake(const QDomNode& node);

  void write(QDomDocument& doc, QDomNode& parent) const;
  // An empty name reads as "marker"; flag bits read are added.
  void read(const QDomNode& node);
};

class RunwayProp {
 public:
  bool used = true;         // kept and stored only
  bool center_line = true;  // kept and stored only
  double RulerWidth = 0.9;
  double RulerOffset = 90.0;   // each end to the end of the side stripes
  double RulerCOffset = 0.0;   // stripe centre lines inside the runway edge
  double CenterLineWidth = 0.9;
  double CenterLineOffset = 69.0;  // first end to the centre of the first dash
  double CenterLineDistance = 20.0;  // nominal gap, stretched by the builder
  double CenterLineLength = 30.0;    // nominal dash, stretched by the builder
  QList<LandBrake> LandBrakes;

  RunwayProp();

  // Used, centre line, ruler and centre line to their defaults; the rows stay.
  void setDefaults();
  void write(QDomDocument& doc, QDomNode& parent) const;
  // A null node changes nothing; without "LandBrakes" (or "Markers") the
  // rows stay.  Only element children become rows.
  void read(const QDomNode& node);

  // Appends the row, then sorts by Offset.
  void addLandBrake(const LandBrake& row);
  // The first row of that name (exact, case-sensitive).
  void removeLandBrake(const QString& name);
  int indexOfLandBrake(const QString& name) const;
  void sortLandBrakes();

  // Rename target ("Runway_strip" / "Runway_central_strip") and append one
  // filled rectangle (or centre line) per mark, in the runway frame of a
  // runway of the given length and width.  The counts that outside numbers
  // drive are capped (kMaxDashes, kMaxMarksPerRow).
  void buildStrip(Shape* target, const double& length, const double& width) const;
  void buildCentralStrip(Shape* target, const double& length, const double& width) const;

  // Beyond what any runway needs: a dash every 50 m on 7.5 km (the longest
  // runways are under 6 km; a longer one gets longer dashes) and 12 marks a
  // side in a row (a threshold has at most 8).  Each mark is a spline to
  // build, write and read back.  The markings of one runway are thus at
  // most kMaxDashes dashes, the two stripes and, per row, 4 *
  // kMaxMarksPerRow marks (both sides at both ends): the work grows with
  // the rows the file gives, at most 48 marks for each "LandBrake"
  // element, and with nothing else.
  static constexpr int kMaxDashes = 150;
  static constexpr int kMaxMarksPerRow = 12;
};
