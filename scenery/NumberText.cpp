// Whole numbers of outside text files.
#include "scenery/NumberText.h"

#include <cmath>
#include <limits>

namespace wq {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of a run of digits from i.
int digitsFrom(const QByteArray& t, int i) {
  while (i < t.size() && isDigit(t[i])) ++i;
  return i;
}

}  // namespace

bool parseWholeNumber(const QByteArray& text, double& value, bool commaDecimal) {
  QByteArray t = text;
  int i = t.startsWith('+') || t.startsWith('-') ? 1 : 0;
  const int intEnd = digitsFrom(t, i);
  // Without a point fracEnd stays intEnd, so one later test refuses both "" or "+" and a lone "."
  // while "5." and ".5" pass.
  int fracEnd = intEnd;
  if (intEnd < t.size() && (t[intEnd] == '.' || (commaDecimal && t[intEnd] == ','))) {
    t[intEnd] = '.';
    fracEnd = digitsFrom(t, intEnd + 1);
  }
  // Digits before or after the point.
  if (intEnd == i && fracEnd <= intEnd + 1) return false;
  i = fracEnd;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    int e = i + 1;
    if (e < t.size() && (t[e] == '+' || t[e] == '-')) ++e;
    const int expEnd = digitsFrom(t, e);
    if (expEnd == e) return false;
    i = expEnd;
  }
  if (i != t.size()) return false;
  bool ok = false;
  const double v = t.toDouble(&ok);  // C locale, correctly rounded
  if (!ok || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// The digit scan runs first, so toLongLong never sees spaces; a value beyond long long clears ok,
// and the int bounds trim the rest. "+" alone fails because start equals the size.
bool parseWholeInt(const QByteArray& text, int& value) {
  const int start = text.startsWith('+') || text.startsWith('-') ? 1 : 0;
  if (start == text.size() || digitsFrom(text, start) != text.size()) return false;
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok, 10);
  if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  value = int(v);
  return true;
}

}  // namespace wq
