// Parameter maps: a headless rollup dialog built from the module's template,
// rows of spinners and check boxes bound to a value array, and the user's
// input passed on to the map's dialog procedure.
#include "host/sdk/HostSDK.h"
#include "host/sdk/WindowImpl.h"

#include <algorithm>
#include <cwchar>
#include <map>

namespace HostSDK {
namespace {

class ParamMap;
// Each open dialog's ParamMap: the constructor adds it, the destructor erases it, and
// UserSetSpinner and UserClickButton look it up here.
std::map<HWND, ParamMap*>& maps() {
  static std::map<HWND, ParamMap*> m;
  return m;
}

// The outer max wins, so with lo > hi the result is lo; clampTo(5, 0, 2) gives min(2, 5) = 2, then
// max(0, 2) = 2.
float clampTo(float v, float lo, float hi) { return std::max(lo, std::min(hi, v)); }

// Integer spinners truncate toward zero (2.7 becomes 2, -2.7 becomes -2); the stored value is then
// written as text into each edit of the same dialog on the spinner's y that ends 0 to 2 units left
// of it.
void showValue(HWND spin, float v) {
  spin->value = spin->integer ? float(int(v)) : v;
  // The edit left of the spinner shows the value.
  if (spin->parent) {
    for (auto& c : spin->parent->children) {
      // An edit at x 10 with width 40 ends at 50: a spinner at x 51 (gap 1) updates it, one at x
      // 53 (gap 3) does not.
      if (c->kind == Win32::CTRL_EDIT && c->y == spin->y && spin->x - (c->x + c->width) >= 0 &&
          spin->x - (c->x + c->width) <= 2) {
        wchar_t buf[64];
        if (spin->integer)
          std::swprintf(buf, 64, L"%d", int(spin->value));
        else
          std::swprintf(buf, 64, L"%g", double(spin->value));
        c->text = buf;
      }
    }
  }
}

class ParamMap : public IParamMap {
 public:
  // Only the odd positions of ctrlIDs (1, 3, 5) are taken as spinners and given the row's integer
  // flag, limits and scale; IDs with no control in the dialog are skipped.
  ParamMap(ParamUIDesc* desc, int count, IParamArray* values, IObjParam* ip, HWND dialog)
      : rows_(desc, desc + count), values_(values), ip_(ip), dialog_(dialog) {
    for (const ParamUIDesc& r : rows_) {
      if (r.ctrlType != TYPE_SPINNER) continue;
      for (int k = 1; k < r.numControls; k += 2) {
        HWND s = Win32::GetDlgItem(dialog_, r.ctrlIDs[k]);
        if (!s) continue;
        s->integer = r.spinType == EDITTYPE_INT;
        s->lowLimit = r.lowLimit;
        s->highLimit = r.highLimit;
        s->scale = r.scale;
      }
    }
    // Registered before UpdateUI, so input reaches this map from construction on.
    maps()[dialog_] = this;
    UpdateUI();
  }
  // The map leaves the registry before its page and dialog go, so no user input reaches a
  // half-destroyed map.
  ~ParamMap() override {
    if (proc_) proc_->DeleteThis();
    maps().erase(dialog_);
    if (ip_) ip_->DeleteRollupPage(dialog_);
    Win32::DestroyHeadlessDialog(dialog_);
  }

  void Invalidate() override { UpdateUI(); }
  void SetParamBlock(IParamArray* values) override {
    values_ = values;
    UpdateUI();
  }
  IParamArray* GetParamBlock() override { return values_; }
  // The map owns the procedure: setting the same one again is ignored so it is not released while
  // in use, and a new one gets WM_INITDIALOG at the current time.
  void SetUserDlgProc(ParamMapUserDlgProc* proc) override {
    if (proc_ == proc) return;
    if (proc_) proc_->DeleteThis();
    proc_ = proc;
    if (proc_) proc_->DlgProc(time(), this, dialog_, Win32::WM_INITDIALOG, 0, 0);
  }
  ParamMapUserDlgProc* GetUserDlgProc() override { return proc_; }
  HWND GetHWnd() override { return dialog_; }

  // Rejects unknown, non-spinner or disabled controls, clamps to the spinner's limits, writes to
  // the row holding the ID and redisplays all rows; with no array nothing changes, yet TRUE is
  // returned for a known spinner.
  BOOL userSpinner(int spinnerID, float v) {
    HWND s = Win32::GetDlgItem(dialog_, spinnerID);
    if (!s || s->kind != Win32::CTRL_SPINNER || !s->enabled) return FALSE;
    v = clampTo(v, s->lowLimit, s->highLimit);
    for (const ParamUIDesc& r : rows_) {
      if (r.ctrlType != TYPE_SPINNER) continue;
      for (int k = 1; k < r.numControls; k += 2) {
        if (r.ctrlIDs[k] != spinnerID) continue;
        if (values_) {
          if (r.numControls == 6) {
            Point3 p;
            Interval iv = FOREVER;
            values_->GetValue(r.index, time(), p, iv);
            // IDs at positions 1, 3 and 5 set components 0, 1 and 2.
            p[k / 2] = v;
            values_->SetValue(r.index, time(), p);
          } else if (r.spinType == EDITTYPE_INT) {
            values_->SetValue(r.index, time(), int(v));
          } else {
            values_->SetValue(r.index, time(), v);
          }
        }
        // The controls then show the stored value: 2.7 on an integer row is stored and shown as 2.
        UpdateUI();
        return TRUE;
      }
    }
    return FALSE;
  }

  // A check box flips and writes 0 or 1 to every check-box row whose first ID it is; check boxes
  // and buttons alike then reach the procedure as WM_COMMAND with BN_CLICKED in the high word.
  BOOL userClick(int id) {
    HWND c = Win32::GetDlgItem(dialog_, id);
    if (!c || !c->enabled || (c->kind != Win32::CTRL_CHECKBOX && c->kind != Win32::CTRL_BUTTON)) return FALSE;
    if (c->kind == Win32::CTRL_CHECKBOX) {
      c->checked = c->checked ? Win32::BST_UNCHECKED : Win32::BST_CHECKED;
      for (const ParamUIDesc& r : rows_)
        if (r.ctrlType == TYPE_SINGLECHECKBOX && r.ctrlIDs[0] == id && values_)
          values_->SetValue(r.index, time(), int(c->checked));
    }
    if (proc_)
      proc_->DlgProc(time(), this, dialog_, Win32::WM_COMMAND, Win32::MAKEWPARAM(Win32::WORD(id), Win32::BN_CLICKED),
                     0);
    return TRUE;
  }

 private:
  TimeValue time() const { return ip_ ? ip_->GetTime() : 0; }

  // A check box whose value cannot be read is shown unchecked, since v starts at 0; a six-control
  // row that fails to read is skipped; every other row uses the spinner at ctrlIDs[1].
  void UpdateUI() {
    if (!values_) return;
    for (const ParamUIDesc& r : rows_) {
      Interval iv = FOREVER;
      if (r.ctrlType == TYPE_SINGLECHECKBOX) {
        int v = 0;
        values_->GetValue(r.index, time(), v, iv);
        Win32::CheckDlgButton(dialog_, r.ctrlIDs[0], v ? Win32::BST_CHECKED : Win32::BST_UNCHECKED);
      } else if (r.numControls == 6) {
        Point3 p;
        if (!values_->GetValue(r.index, time(), p, iv)) continue;
        for (int k = 0; k < 3; ++k)
          if (HWND s = Win32::GetDlgItem(dialog_, r.ctrlIDs[2 * k + 1])) showValue(s, p[k]);
      } else if (HWND s = Win32::GetDlgItem(dialog_, r.ctrlIDs[1])) {
        float f = 0.0f;
        int i = 0;
        if (r.spinType == EDITTYPE_INT) {
          if (values_->GetValue(r.index, time(), i, iv)) showValue(s, float(i));
        } else if (values_->GetValue(r.index, time(), f, iv)) {
          showValue(s, f);
        }
      }
    }
  }

  // A copy: the caller's descriptor array need not outlive the map.
  std::vector<ParamUIDesc> rows_;
  // Not owned here; null turns reading and writing of values off.
  IParamArray* values_;
  IObjParam* ip_;
  HWND dialog_;
  ParamMapUserDlgProc* proc_ = nullptr;
};

// Wraps a spinner without owning it; writes are clamped to the current limits and go through
// showValue, so the neighbouring edit follows.
class SpinnerControl : public ISpinnerControl {
 public:
  explicit SpinnerControl(HWND w) : w_(w) {}
  float GetFVal() override { return w_->value; }
  int GetIVal() override { return int(w_->value); }
  void SetValue(float v, BOOL) override { showValue(w_, clampTo(v, w_->lowLimit, w_->highLimit)); }
  void SetValue(int v, BOOL) override { showValue(w_, clampTo(float(v), w_->lowLimit, w_->highLimit)); }
  // With limitCurrent false, a value now outside the limits stays as it is.
  void SetLimits(float lo, float hi, BOOL limitCurrent) override {
    w_->lowLimit = lo;
    w_->highLimit = hi;
    if (limitCurrent) showValue(w_, clampTo(w_->value, lo, hi));
  }
  void SetScale(float s) override { w_->scale = s; }
  void Enable(BOOL on) override { w_->enabled = on != FALSE; }
  BOOL IsEnabled() override { return w_->enabled ? TRUE : FALSE; }

 private:
  HWND w_;
};

}  // namespace

// Null for a negative count, a null descriptor with rows, or a module with no registered template
// of that ID; a null title becomes empty text.
IParamMap* CreateCPParamMap(ParamUIDesc* desc, int count, IParamArray* values, IObjParam* ip, HINSTANCE hInst,
                            LPCWSTR dlgTemplate, LPCWSTR title, DWORD flags) {
  if ((!desc && count > 0) || count < 0) return nullptr;
  HWND dialog = Win32::CreateHeadlessDialog(hInst, dlgTemplate);
  if (!dialog) return nullptr;
  dialog->text = title ? title : L"";
  auto* map = new ParamMap(desc, count, values, ip, dialog);
  if (ip) ip->AddRollupPage(dialog, title, flags);
  return map;
}

void DestroyCPParamMap(IParamMap* map) { delete static_cast<ParamMap*>(map); }

int OpenParamMaps() { return int(maps().size()); }

BOOL UserSetSpinner(HWND dialog, int spinnerID, float value) {
  auto it = maps().find(dialog);
  return it == maps().end() ? FALSE : it->second->userSpinner(spinnerID, value);
}

BOOL UserClickButton(HWND dialog, int controlID) {
  auto it = maps().find(dialog);
  return it == maps().end() ? FALSE : it->second->userClick(controlID);
}

// A new wrapper on each call, to be handed back to ReleaseISpinner.
ISpinnerControl* GetISpinner(HWND window) {
  if (!window || window->kind != Win32::CTRL_SPINNER) return nullptr;
  return new SpinnerControl(window);
}

void ReleaseISpinner(ISpinnerControl* spinner) { delete spinner; }

}  // namespace HostSDK
