/*
 * Implements the Windows-like calls over one process-wide registry of module resources, entry
 * routines, headless dialogs and counters. Dialogs are built from a module's registered templates
 * and own their controls, which are found only while the dialog stays registered. Activation
 * contexts need a registered module whose manifest ID matches, and their cookies are stack depths,
 * so deactivation runs in reverse order. LoadLibraryW knows only the common-controls name and
 * hands out a fixed tag handle with a load count.
 */
#include "host/sdk/Win32.h"

#include "host/sdk/WindowImpl.h"

#include <dlfcn.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>
#include <string>

namespace Win32 {
namespace {

// Membership in dialogs decides which windows count as live for focus, enabling and control
// lookup.
struct Registry {
  std::map<HINSTANCE, const ModuleResources*> resources;
  std::map<HINSTANCE, DllEntryProc> entries;
  std::set<HWND> dialogs;
  HWND focus = nullptr;
  int commonControlsInit = 0;
  int activeContexts = 0;
  int openContexts = 0;
};
Registry& reg() {
  static Registry r;
  return r;
}

struct ActivationContext {
  HMODULE module;
};

const wchar_t kComctlName[] = L"comctl32.dll";
// A handle that stands for the loaded common-controls library.
HMODULE comctlHandle() {
  static char tag;
  return reinterpret_cast<HMODULE>(&tag);
}
// Loads minus frees; GetProcAddress and FreeLibrary fail while it is zero.
int comctlLoads = 0;

std::wstring lower(LPCWSTR s) {
  std::wstring r(s ? s : L"");
  for (auto& c : r) c = wchar_t(std::towlower(wint_t(c)));
  return r;
}

}  // namespace

// dladdr gives the base address of the shared object holding addr, which serves as its HINSTANCE.
HINSTANCE ModuleOf(const void* addr) {
  Dl_info info{};
  if (!addr || dladdr(addr, &info) == 0) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

// Registering a module again replaces its resources; only the pointer is kept, so res must stay
// alive while registered.
void RegisterModuleResources(HINSTANCE module, const ModuleResources* res) {
  if (module && res) reg().resources[module] = res;
}
void UnregisterModuleResources(HINSTANCE module) { reg().resources.erase(module); }

// Only integer IDs are found (pointer values below 0x10000); MAKEINTRESOURCEW(101) gives want =
// 101, and the first template with that ID wins.
const DialogTemplate* FindDialogTemplate(HINSTANCE module, LPCWSTR id) {
  if (!IS_INTRESOURCE(id)) return nullptr;
  auto it = reg().resources.find(module);
  if (it == reg().resources.end()) return nullptr;
  int want = int(reinterpret_cast<std::uintptr_t>(id));
  const ModuleResources* r = it->second;
  for (int i = 0; i < r->dialogCount; ++i)
    if (r->dialogs[i].id == want) return &r->dialogs[i];
  return nullptr;
}

// Stored before the call, and kept even when the routine returns FALSE.
BOOL RegisterDllEntry(HINSTANCE module, DllEntryProc entry) {
  if (!module || !entry) return FALSE;
  reg().entries[module] = entry;
  return entry(module, DLL_PROCESS_ATTACH, nullptr);
}
// Erased before DLL_PROCESS_DETACH, so the routine no longer finds itself registered.
void UnregisterDllEntry(HINSTANCE module) {
  auto it = reg().entries.find(module);
  if (it == reg().entries.end()) return;
  DllEntryProc entry = it->second;
  reg().entries.erase(it);
  entry(module, DLL_PROCESS_DETACH, nullptr);
}
int NotifyDllEntries(DWORD reason) {
  // Copy first: an entry routine may register or unregister.
  auto entries = reg().entries;
  for (auto& e : entries) e.second(e.first, reason, nullptr);
  return int(entries.size());
}

// Copies at most bufferMax - 1 characters and terminates: "Radius" with bufferMax 4 gives "Rad"
// and returns 3. Not found or empty returns 0 and leaves the buffer as it was.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax) {
  auto it = reg().resources.find(module);
  if (it == reg().resources.end() || !buffer || bufferMax <= 0) return 0;
  const ModuleResources* r = it->second;
  for (int i = 0; i < r->stringCount; ++i) {
    if (r->strings[i].id != id) continue;
    std::wstring s(r->strings[i].text);
    if (s.empty()) return 0;
    int n = std::min<int>(int(s.size()), bufferMax - 1);
    std::copy_n(s.data(), n, buffer);
    buffer[n] = 0;
    return n;
  }
  return 0;
}

namespace {
// Only children of a registered dialog; ID -1 (labels, group boxes) never matches, and the first
// child with the ID wins.
HWND findChild(HWND dialog, int id) {
  if (!dialog || !reg().dialogs.count(dialog)) return nullptr;
  for (auto& c : dialog->children)
    if (c->id == id && id != -1) return c.get();
  return nullptr;
}
// A registered dialog, or a control that its registered parent still lists.
bool isLiveWindow(HWND w) {
  if (!w) return false;
  if (reg().dialogs.count(w)) return true;
  return w->parent && reg().dialogs.count(w->parent) &&
         std::any_of(w->parent->children.begin(), w->parent->children.end(),
                     [w](const std::unique_ptr<HWND__>& c) { return c.get() == w; });
}
}  // namespace

HWND GetDlgItem(HWND dialog, int id) { return findChild(dialog, id); }

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = findChild(dialog, id);
  return c && c->kind == CTRL_CHECKBOX ? c->checked : BST_UNCHECKED;
}

// Any non-zero check sets BST_CHECKED.
UINT CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = findChild(dialog, id);
  if (!c || c->kind != CTRL_CHECKBOX) return FALSE;
  c->checked = check ? BST_CHECKED : BST_UNCHECKED;
  return TRUE;
}

// A window that is not live clears the focus; the previous focus is returned even if it is no
// longer live.
HWND SetFocus(HWND window) {
  HWND prev = reg().focus;
  reg().focus = isLiveWindow(window) ? window : nullptr;
  return prev;
}
HWND GetFocus() { return isLiveWindow(reg().focus) ? reg().focus : nullptr; }

BOOL IsWindowEnabled(HWND window) { return isLiveWindow(window) && window->enabled ? TRUE : FALSE; }
int GetDlgCtrlID(HWND window) { return isLiveWindow(window) ? window->id : 0; }

// Each template control becomes a child owned by the dialog, its kind taken from the template's
// style; a null class name or text becomes empty.
HWND CreateHeadlessDialog(HINSTANCE module, LPCWSTR id) {
  const DialogTemplate* t = FindDialogTemplate(module, id);
  if (!t) return nullptr;
  auto* d = new HWND__;
  d->id = t->id;
  d->width = t->width;
  d->height = t->height;
  for (int i = 0; i < t->controlCount; ++i) {
    const DialogControl& c = t->controls[i];
    auto w = std::make_unique<HWND__>();
    w->id = c.id;
    w->kind = c.style;
    w->className = c.className ? c.className : L"";
    w->text = c.text ? c.text : L"";
    w->x = c.x;
    w->y = c.y;
    w->width = c.width;
    w->height = c.height;
    w->parent = d;
    d->children.push_back(std::move(w));
  }
  reg().dialogs.insert(d);
  return d;
}

// Null or unregistered dialogs are ignored; focus on the dialog or one of its controls is cleared
// before they are freed.
void DestroyHeadlessDialog(HWND dialog) {
  if (!dialog || !reg().dialogs.erase(dialog)) return;
  if (reg().focus == dialog || (reg().focus && reg().focus->parent == dialog)) reg().focus = nullptr;
  delete dialog;
}
int OpenHeadlessDialogs() { return int(reg().dialogs.size()); }

// Fails with INVALID_HANDLE_VALUE, not null, unless the size, both flags, a registered module, an
// integer resource name equal to its non-zero manifest ID and a manifest are all present.
HANDLE CreateActCtxW(const ACTCTXW* ctx) {
  if (!ctx || ctx->cbSize < sizeof(ACTCTXW)) return INVALID_HANDLE_VALUE();
  if (!(ctx->dwFlags & ACTCTX_FLAG_HMODULE_VALID) || !(ctx->dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID))
    return INVALID_HANDLE_VALUE();
  auto it = reg().resources.find(ctx->hModule);
  if (it == reg().resources.end() || !IS_INTRESOURCE(ctx->lpResourceName)) return INVALID_HANDLE_VALUE();
  int id = int(reinterpret_cast<std::uintptr_t>(ctx->lpResourceName));
  if (it->second->manifestId == 0 || it->second->manifestId != id || !it->second->manifest)
    return INVALID_HANDLE_VALUE();
  ++reg().openContexts;
  return new ActivationContext{ctx->hModule};
}

void ReleaseActCtx(HANDLE ctx) {
  if (!ctx || ctx == INVALID_HANDLE_VALUE()) return;
  delete static_cast<ActivationContext*>(ctx);
  --reg().openContexts;
}

// The cookie is the new depth: the first activation gives 1, a second gives 2.
BOOL ActivateActCtx(HANDLE ctx, ULONG_PTR* cookie) {
  if (!ctx || ctx == INVALID_HANDLE_VALUE() || !cookie) return FALSE;
  *cookie = ULONG_PTR(++reg().activeContexts);
  return TRUE;
}

// Only the latest cookie is accepted: after 1 and 2, deactivating 1 fails until 2 is gone.
BOOL DeactivateActCtx(DWORD, ULONG_PTR cookie) {
  if (cookie == 0 || int(cookie) != reg().activeContexts) return FALSE;
  --reg().activeContexts;
  return TRUE;
}

// The whole name is compared in lower case: "COMCTL32.DLL" matches, a path ending in it does not.
HMODULE LoadLibraryW(LPCWSTR name) {
  if (lower(name) != kComctlName) return nullptr;
  ++comctlLoads;
  return comctlHandle();
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (module != comctlHandle() || comctlLoads == 0 || !name) return nullptr;
  if (std::string(name) == "InitCommonControls") return reinterpret_cast<FARPROC>(&InitCommonControls);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (module != comctlHandle() || comctlLoads == 0) return FALSE;
  --comctlLoads;
  return TRUE;
}

void InitCommonControls() { ++reg().commonControlsInit; }

int CommonControlsInitCount() { return reg().commonControlsInit; }
int ActiveActivationContexts() { return reg().activeContexts; }
int OpenActivationContexts() { return reg().openContexts; }

}  // namespace Win32
