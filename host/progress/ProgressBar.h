#pragma once
// Stand-in for the common-controls progress bar: a window handle that is
// opaque to its users and a synchronous message call with the message values
// of the Win32 interface.  A null handle takes every message and does nothing,
// so code that steps a bar behaves the same without one.
#include <cstdint>
#include <vector>

struct ProgressControl;
using ProgressWindow = ProgressControl*;

namespace progress {

// Message numbers as the Win32 headers give them.
constexpr unsigned WM_PAINT = 0x000F;
constexpr unsigned WM_USER = 0x0400;
constexpr unsigned PBM_SETRANGE = WM_USER + 1;
constexpr unsigned PBM_SETPOS = WM_USER + 2;
constexpr unsigned PBM_DELTAPOS = WM_USER + 3;
constexpr unsigned PBM_SETSTEP = WM_USER + 4;
constexpr unsigned PBM_STEPIT = WM_USER + 5;

struct Message {
  unsigned msg = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  bool operator==(const Message& o) const { return msg == o.msg && wParam == o.wParam && lParam == o.lParam; }
};

// Delivers the message to the control before returning; 0 for a null handle.
// PBM_SETRANGE returns the former range (low word minimum, high word maximum),
// PBM_SETPOS, PBM_DELTAPOS and PBM_STEPIT the former position, PBM_SETSTEP the
// former step.
std::intptr_t sendMessage(ProgressWindow window, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

// A control that keeps range, step and position as the common control does
// (stepping past the maximum wraps to the minimum) and logs every message.
ProgressWindow createControl();
void destroyControl(ProgressWindow window);

// The control's state; all zero for a null handle.
const std::vector<Message>& messages(ProgressWindow window);
int position(ProgressWindow window);
int rangeMinimum(ProgressWindow window);
int rangeMaximum(ProgressWindow window);
// Number of WM_PAINT messages received.
int paintCount(ProgressWindow window);

}  // namespace progress
