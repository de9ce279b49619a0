#include "plugin/Module.h"

using namespace Win32;

HINSTANCE hInstance = nullptr;
static int controlsInit = FALSE;

const wchar_t* GetString(int id) {
  static wchar_t buf[512];
  if (hInstance && LoadStringW(hInstance, UINT(id), buf, int(sizeof buf / sizeof buf[0])) != 0) return buf;
  // Callers hand the text on without a check.
  return L"";
}

// The common controls are initialised through the activation context of the
// module's own manifest, so that the version the manifest asks for is used.
static void InitCommonControlsOfModule(HINSTANCE module) {
  ACTCTXW ctx{};
  ctx.cbSize = sizeof ctx;
  ctx.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  ctx.hModule = module;
  ctx.lpResourceName = MAKEINTRESOURCEW(IDR_MANIFEST);
  HANDLE actCtx = CreateActCtxW(&ctx);
  if (actCtx == INVALID_HANDLE_VALUE()) return;
  ULONG_PTR cookie = 0;
  if (ActivateActCtx(actCtx, &cookie)) {
    if (HMODULE comctl = LoadLibraryW(L"Comctl32.dll")) {
      using InitProc = void (*)();
      if (auto init = reinterpret_cast<InitProc>(GetProcAddress(comctl, "InitCommonControls"))) init();
    }
    DeactivateActCtx(0, cookie);
  }
  ReleaseActCtx(actCtx);
}

BOOL DllMain(HINSTANCE hinstDLL, DWORD, LPVOID) {
  hInstance = hinstDLL;
  if (!controlsInit) {
    controlsInit = TRUE;
    InitCommonControlsOfModule(hinstDLL);
  }
  return TRUE;
}
