#pragma once
// Internal: the headless windows of the stand-in (dialogs and their controls).
#include "host/sdk/Win32.h"

#include <memory>
#include <string>
#include <vector>

struct Win32::HWND__ {
  int id = -1;
  DWORD kind = 0;  // CTRL_* of the template; 0 for a dialog
  std::wstring className;
  std::wstring text;
  int x = 0, y = 0, width = 0, height = 0;
  bool enabled = true;
  UINT checked = 0;
  // spinners
  bool integer = false;
  float value = 0.0f;
  float lowLimit = -1e30f, highLimit = 1e30f, scale = 0.1f;
  HWND__* parent = nullptr;
  std::vector<std::unique_ptr<HWND__>> children;
};

namespace Win32 {
// A dialog built from the template; null when the module has none.
HWND CreateHeadlessDialog(HINSTANCE module, LPCWSTR id);
void DestroyHeadlessDialog(HWND dialog);
int OpenHeadlessDialogs();
}  // namespace Win32
