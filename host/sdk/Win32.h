#pragma once
// Stand-in for the few Windows calls the plug-in makes: string-table loading,
// dialog items, keyboard focus, activation contexts, loading a system library
// by name and the common-controls start-up.  Dialogs are headless: they are
// built from the control lists that a module registers as its resources.
#include <cstddef>
#include <cstdint>

namespace Win32 {

using BOOL = int;
using UINT = unsigned int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = unsigned long;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using INT_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using LPVOID = void*;
using HANDLE = void*;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HWND__;
using HWND = HWND__*;
using FARPROC = void (*)();

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr WORD BN_CLICKED = 0;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

inline WORD LOWORD(std::uintptr_t v) { return WORD(v & 0xFFFF); }
inline WORD HIWORD(std::uintptr_t v) { return WORD((v >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(WORD lo, WORD hi) { return WPARAM(lo) | (WPARAM(hi) << 16); }
inline LPCWSTR MAKEINTRESOURCEW(int id) { return reinterpret_cast<LPCWSTR>(std::uintptr_t(WORD(id))); }
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }

// ---- Resources of a module (what a resource compiler would link into it) ----
struct DialogControl {
  int id;             // -1 for labels and group boxes
  LPCWSTR className;  // "Static", "Button", "CustEdit", "SpinnerControl", "CustButton"
  LPCWSTR text;
  int x, y, width, height;  // dialog units
  DWORD style;              // kind of control, below
};
constexpr DWORD CTRL_LABEL = 1;     // right-aligned static
constexpr DWORD CTRL_LABEL_LEFT = 2;
constexpr DWORD CTRL_GROUPBOX = 3;
constexpr DWORD CTRL_CHECKBOX = 4;  // automatic check box
constexpr DWORD CTRL_EDIT = 5;
constexpr DWORD CTRL_SPINNER = 6;
constexpr DWORD CTRL_BUTTON = 7;

struct DialogTemplate {
  int id;
  WORD language;
  int width, height;
  LPCWSTR font;
  int fontSize;
  const DialogControl* controls;
  int controlCount;
};

struct StringResource {
  UINT id;
  LPCWSTR text;
};

struct ModuleResources {
  WORD language;
  const StringResource* strings;
  int stringCount;
  const DialogTemplate* dialogs;
  int dialogCount;
  int manifestId;  // 0: none
  const char* manifest;
};

// The module (load address) that holds the code or data at addr; null when
// addr lies in no loaded module.
HINSTANCE ModuleOf(const void* addr);
void RegisterModuleResources(HINSTANCE module, const ModuleResources* res);
void UnregisterModuleResources(HINSTANCE module);
const DialogTemplate* FindDialogTemplate(HINSTANCE module, LPCWSTR id);

// ---- The loader's calls of a module's entry routine ----
using DllEntryProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);
// The module's start-up hands its entry routine to the loader, which calls it
// for DLL_PROCESS_ATTACH at once; UnregisterDllEntry calls it for
// DLL_PROCESS_DETACH.
BOOL RegisterDllEntry(HINSTANCE module, DllEntryProc entry);
void UnregisterDllEntry(HINSTANCE module);
// Calls every registered entry routine with reason (as the loader does when a
// thread starts or ends); returns the number of routines called.
int NotifyDllEntries(DWORD reason);

// ---- user32 ----
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);
HWND GetDlgItem(HWND dialog, int id);
UINT IsDlgButtonChecked(HWND dialog, int id);
UINT CheckDlgButton(HWND dialog, int id, UINT check);
HWND SetFocus(HWND window);
HWND GetFocus();
BOOL IsWindowEnabled(HWND window);
int GetDlgCtrlID(HWND window);

// ---- kernel32: activation contexts and libraries ----
struct ACTCTXW {
  ULONG cbSize;
  DWORD dwFlags;
  LPCWSTR lpSource;
  WORD wProcessorArchitecture;
  WORD wLangId;
  LPCWSTR lpAssemblyDirectory;
  LPCWSTR lpResourceName;
  LPCWSTR lpApplicationName;
  HMODULE hModule;
};
constexpr DWORD ACTCTX_FLAG_RESOURCE_NAME_VALID = 0x008;
constexpr DWORD ACTCTX_FLAG_HMODULE_VALID = 0x080;
inline HANDLE INVALID_HANDLE_VALUE() { return reinterpret_cast<HANDLE>(~std::uintptr_t(0)); }

HANDLE CreateActCtxW(const ACTCTXW* ctx);
void ReleaseActCtx(HANDLE ctx);
BOOL ActivateActCtx(HANDLE ctx, ULONG_PTR* cookie);
BOOL DeactivateActCtx(DWORD flags, ULONG_PTR cookie);
HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

// ---- comctl32 ----
void InitCommonControls();

// ---- Inspection for the host program and tests ----
int CommonControlsInitCount();
int ActiveActivationContexts();
int OpenActivationContexts();

}  // namespace Win32
