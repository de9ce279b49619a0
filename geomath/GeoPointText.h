#pragma once
// Degrees-minutes-seconds text of one angle in degrees, on the Qt side.
// (The text and photo members of GeoPoint are declared in GeoPoint.h.)
#include <QString>

// d°m's" of an angle in degrees; a negative angle is written as its
// magnitude with a leading minus.
QString formatDms(double degrees);
// Reads the numbers of such a text (a leading minus negates); 0 when the
// text holds none or more than four.
double parseDms(const QString& text);
// The number that stands before the first occurrence of the unit mark; 0
// when there is none.
double parseDmsComponent(const QString& text, const QString& mark);
