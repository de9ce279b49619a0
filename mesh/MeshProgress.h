#pragma once
// The protocol by which a long pass steps the mesh builder's progress bar:
// range 0 .. N and step 1 at the start, one step and one repaint per item,
// the range reset at the end.  A null window takes the messages and does
// nothing.
#include "host/progress/ProgressBar.h"

class ProgressPass {
 public:
  ProgressPass(ProgressWindow window, int items) : m_window(window) {
    send(progress::PBM_SETRANGE, 0, std::intptr_t(items & 0xFFFF) << 16);
    send(progress::PBM_SETSTEP, 1, 0);
    send(progress::WM_PAINT, 0, 0);
  }
  void step() {
    send(progress::PBM_STEPIT, 0, 0);
    send(progress::WM_PAINT, 0, 0);
  }
  void finish() {
    send(progress::PBM_SETRANGE, 0, 0);
    send(progress::WM_PAINT, 0, 0);
  }

 private:
  void send(unsigned msg, std::uintptr_t w, std::intptr_t l) {
    if (m_window) progress::sendMessage(m_window, msg, w, l);
  }
  ProgressWindow m_window;
};
