/*
 * Emulates a progress bar control in memory: sendMessage logs every message, then updates range,
 * step or position and returns the former value, and the accessors read that state. Positions are
 * always clamped into the current range. createControl and destroyControl pair new with delete.
 */
#include "host/progress/ProgressBar.h"

struct ProgressControl {
  int minimum = 0;
  int maximum = 100;  // the common control's initial range
  int step = 10;
  int position = 0;
  int paints = 0;
  std::vector<progress::Message> log;
};

namespace progress {

namespace {
const std::vector<Message> kNoMessages;

int clampToRange(const ProgressControl& c, long long p) {
  if (p < c.minimum) return c.minimum;
  if (p > c.maximum) return c.maximum;
  return int(p);
}
}  // namespace

std::intptr_t sendMessage(ProgressWindow w, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  if (!w) return 0;
  w->log.push_back({msg, wParam, lParam});
  switch (msg) {
    case PBM_SETRANGE: {
      // Former range packed as maximum in the high word and minimum in the low: the initial 0..100
      // returns 0x00640000.
      const std::intptr_t old = (std::intptr_t(w->maximum & 0xFFFF) << 16) | (w->minimum & 0xFFFF);
      // Both limits come from 16-bit words, so they are 0..65535; the position is re-clamped to
      // the new range.
      w->minimum = int(lParam & 0xFFFF);
      w->maximum = int((lParam >> 16) & 0xFFFF);
      w->position = clampToRange(*w, w->position);
      return old;
    }
    case PBM_SETPOS: {
      const int old = w->position;
      // The cast to int turns a negative position passed through the unsigned wParam back into a
      // negative number, which then clamps to the minimum.
      w->position = clampToRange(*w, (long long)(int)wParam);
      return old;
    }
    case PBM_DELTAPOS: {
      const int old = w->position;
      w->position = clampToRange(*w, (long long)old + (int)wParam);
      return old;
    }
    case PBM_SETSTEP: {
      const int old = w->step;
      w->step = int(wParam);
      return old;
    }
    case PBM_STEPIT: {
      const int old = w->position;
      long long p = (long long)old + w->step;
      // Range 0..100, step 10, position 95: 105 is past the maximum, so the position becomes 0.
      if (p > w->maximum) p = w->minimum;  // starts over, as the control does
      w->position = clampToRange(*w, p);
      return old;
    }
    case WM_PAINT:
      ++w->paints;
      return 0;
    default:
      return 0;
  }
}

ProgressWindow createControl() { return new ProgressControl; }
void destroyControl(ProgressWindow w) { delete w; }

const std::vector<Message>& messages(ProgressWindow w) { return w ? w->log : kNoMessages; }
int position(ProgressWindow w) { return w ? w->position : 0; }
int rangeMinimum(ProgressWindow w) { return w ? w->minimum : 0; }
int rangeMaximum(ProgressWindow w) { return w ? w->maximum : 0; }
int paintCount(ProgressWindow w) { return w ? w->paints : 0; }

}  // namespace progress
