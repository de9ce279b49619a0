// Lorim's rollups, keyboard entry and creation by a mouse drag.
#include "plugin/Lorim.h"

#include <cmath>

namespace lorim {

using namespace Win32;

// Each entry binds a block index to an edit and spinner control of IDD_LORIM_PARAMS, or to a
// checkbox, with spinner limits. The limits bind the rollup only: count 1 to 1000, seeds 1 to
// 100000, step jitter 0 to 100 percent, bias -1 to 1.
ParamUIDesc descParam[] = {
    ParamUIDesc(PB_LENGTH, EDITTYPE_UNIVERSE, 1010, 1029, -1e30f, 1e30f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_WIDTH, EDITTYPE_UNIVERSE, 1003, 1008, -1e30f, 1e30f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_COUNT, EDITTYPE_INT, 1004, 1009, 1.0f, 1000.0f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_RADIUS1, EDITTYPE_UNIVERSE, 1001, 1006, -1e30f, 1e30f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_RADIUS2, EDITTYPE_UNIVERSE, 1002, 1007, -1e30f, 1e30f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_RND_L, TYPE_SINGLECHECKBOX, 1024),
    ParamUIDesc(PB_SEED_L, EDITTYPE_INT, 1026, 1025, 1.0f, 100000.0f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_L_VAL, EDITTYPE_FLOAT, 1028, 1027, 0.0f, 100.0f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_W_TO, EDITTYPE_UNIVERSE, 1020, 1019, -1e30f, 1e30f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_RND_W, TYPE_SINGLECHECKBOX, 1021),
    ParamUIDesc(PB_SEED_W, EDITTYPE_INT, 1023, 1022, 1.0f, 100000.0f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_SEED_R, EDITTYPE_INT, 1018, 1017, 1.0f, 100000.0f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_R1_TO, EDITTYPE_UNIVERSE, 1012, 1011, -1e30f, 1e30f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_RND_R1, TYPE_SINGLECHECKBOX, 1015),
    ParamUIDesc(PB_R2_TO, EDITTYPE_UNIVERSE, 1014, 1013, -1e30f, 1e30f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_RND_R2, TYPE_SINGLECHECKBOX, 1016),
    ParamUIDesc(PB_BIAS, EDITTYPE_FLOAT, 1031, 1030, -1.0f, 1.0f, SPIN_AUTOSCALE),
};

// These indices are PB_TI_* values passed to LorimObject's IParamArray methods, not block indices,
// since this map is made on the object itself.
ParamUIDesc descTypeIn[] = {
    ParamUIDesc(PB_TI_POS, EDITTYPE_UNIVERSE, IDC_TI_POSX, IDC_TI_POSXSPIN, IDC_TI_POSY, IDC_TI_POSYSPIN,
                IDC_TI_POSZ, IDC_TI_POSZSPIN, -1e8f, 1e8f, SPIN_AUTOSCALE),
    ParamUIDesc(PB_TI_LENGTH, EDITTYPE_UNIVERSE, 1000, 1005, -1e8f, 1e8f, SPIN_AUTOSCALE),
};

// Single shared instance; GetCreateMouseCallBack sets its ob before each use.
LorimObjCreateCallBack lorimCreateCB;

void LorimObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  SimpleSpline::BeginEditParams(ip, flags, prev);
  LorimObject::ip = ip;
  // A non-null pmapParam means EndEditParams kept the rollups, so they are rebound rather than
  // rebuilt.
  if (pmapParam) {
    // The rollups of the previous Lorim are still open: show this one's values.
    if (pmapTypeIn) pmapTypeIn->SetParamBlock(this);
    pmapParam->SetParamBlock(pblock);
  } else {
    // Keyboard entry exists only while creating; editing an existing object shows the parameter
    // rollup alone.
    if (flags & BEGIN_EDIT_CREATE)
      pmapTypeIn = CreateCPParamMap(descTypeIn, TYPEINDESC_LENGTH, this, ip, hInstance,
                                    MAKEINTRESOURCEW(IDD_LORIM_TYPEIN), GetString(IDS_KEYBOARD_ENTRY),
                                    APPENDROLL_CLOSED);
    pmapParam = CreateCPParamMap(descParam, PARAMDESC_LENGTH, pblock, ip, hInstance,
                                 MAKEINTRESOURCEW(IDD_LORIM_PARAMS), GetString(IDS_PARAMETERS), 0);
  }
  // New procs are made each time so that they point at this object, since the maps can outlive the
  // object they were made for.
  if (pmapTypeIn) pmapTypeIn->SetUserDlgProc(new LorimTypeInDlgProc(this));
  if (pmapParam) pmapParam->SetUserDlgProc(new LorimDlgProc(this));
}

void LorimObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  SimpleSpline::EndEditParams(ip, flags, next);
  LorimObject::ip = nullptr;
  // Without this flag the maps stay, so the next BeginEditParams can reuse them.
  if (flags & END_EDIT_REMOVEUI) {
    if (pmapTypeIn) DestroyCPParamMap(pmapTypeIn);
    if (pmapParam) DestroyCPParamMap(pmapParam);
    pmapTypeIn = nullptr;
    pmapParam = nullptr;
  }
}

// Enables the spinner of the dialog when on; a missing control is skipped.
static void EnableSpinner(HWND hWnd, int spinnerID, BOOL on) {
  ISpinnerControl* spin = GetISpinner(GetDlgItem(hWnd, spinnerID));
  if (!spin) return;
  spin->Enable(on);
  ReleaseISpinner(spin);
}

static BOOL Checked(HWND hWnd, int id) { return IsDlgButtonChecked(hWnd, id) ? TRUE : FALSE; }

// Keeps each seed and range spinner enabled only while its randomise checkbox is ticked. The
// radius seed spinner 1017 serves both radius checkboxes, so it stays on while either one is
// ticked.
INT_PTR LorimDlgProc::DlgProc(TimeValue, IParamMap*, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    // Takes the initial state from the checkboxes as the map filled them.
    case WM_INITDIALOG: {
      BOOL rndStep = Checked(hWnd, 1024);
      BOOL rndWidth = Checked(hWnd, 1021);
      BOOL rndR1 = Checked(hWnd, 1015);
      BOOL rndR2 = Checked(hWnd, 1016);
      EnableSpinner(hWnd, 1025, rndStep);
      EnableSpinner(hWnd, 1027, rndStep);
      EnableSpinner(hWnd, 1022, rndWidth);
      EnableSpinner(hWnd, 1019, rndWidth);
      EnableSpinner(hWnd, 1017, rndR1 || rndR2);
      EnableSpinner(hWnd, 1011, rndR1);
      EnableSpinner(hWnd, 1013, rndR2);
      break;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 1015:
          EnableSpinner(hWnd, 1017, Checked(hWnd, 1015) || Checked(hWnd, 1016));
          EnableSpinner(hWnd, 1011, Checked(hWnd, 1015));
          break;
        case 1016:
          EnableSpinner(hWnd, 1017, Checked(hWnd, 1015) || Checked(hWnd, 1016));
          EnableSpinner(hWnd, 1013, Checked(hWnd, 1016));
          break;
        case 1021:
          EnableSpinner(hWnd, 1022, Checked(hWnd, 1021));
          EnableSpinner(hWnd, 1019, Checked(hWnd, 1021));
          break;
        case 1024:
          EnableSpinner(hWnd, 1025, Checked(hWnd, 1024));
          EnableSpinner(hWnd, 1027, Checked(hWnd, 1024));
          break;
      }
      break;
  }
  return FALSE;
}

INT_PTR LorimTypeInDlgProc::DlgProc(TimeValue, IParamMap*, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  // Only the Create button acts; other messages return FALSE.
  if (msg != WM_COMMAND || LOWORD(wParam) != IDC_TI_CREATE) return FALSE;
  float len = LorimObject::crtLength;
  // A zero or NaN length creates nothing, but the click still counts as handled.
  if (len == 0.0f || std::isnan(len)) return TRUE;
  SetFocus(GetDlgItem(hWnd, IDC_TI_POSX));
  // The length goes into the block only while the object is still being created.
  if (ob->TestAFlag(A_OBJ_CREATING) && ob->pblock) ob->pblock->SetValue(PB_LENGTH, 0, len);
  Matrix3 tm;
  tm.IdentityMatrix();
  // The object is placed at the typed position with no rotation, so it lies along world X.
  tm.SetTrans(LorimObject::crtPos);
  if (LorimObject::ip) LorimObject::ip->NonMouseCreate(tm);
  return TRUE;
}

// The frame of a drag along d: x along d, z up.  False, and nothing set, while
// d or the sideways axis is too short to give a direction.
static bool DragFrame(const Point3& d, Point3& x, Point3& y, Point3& z) {
  constexpr float kMinLength = 1e-6f;
  // E.g. d = (3,4,0) gives x = (0.6,0.8,0), y = (-0.8,0.6,0) and z = (0,0,1).
  if (Length(d) < kMinLength) return false;
  x = Normalize(d);
  Point3 side = Point3(0.0f, 0.0f, 1.0f) ^ x;
  // A vertical drag makes side zero, because x is then parallel to Z.
  if (Length(side) < kMinLength) return false;
  y = Normalize(side);
  z = Normalize(x ^ y);
  return true;
}

int LorimObjCreateCallBack::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
#if WQ_SNAP_PREVIEW
  if (msg == MOUSE_FREEMOVE) vpt->SnapPreview(m, m, nullptr, 0);
#endif
  // Both clicks and moves are handled, so the shape follows the mouse between the first and second
  // click.
  if (msg == MOUSE_POINT || msg == MOUSE_MOVE) {
    switch (point) {
      case 0:
        ob->suspendSnap = TRUE;
        sp0 = m;
        p0 = vpt->SnapPoint(m, m, nullptr, 0);
        mat.SetTrans(p0);
        // A small nonzero length until the drag gives one.
        if (ob->pblock) ob->pblock->SetValue(PB_LENGTH, 0, 0.01f);
        if (LorimObject::pmapParam) LorimObject::pmapParam->Invalidate();
        return CREATE_CONTINUE;
      case 1: {
        p1 = vpt->SnapPoint(m, m, nullptr, 0);
        Point3 d = p1 - p0;
        float len = Length(d);
        Point3 x, y, z;
        // When no frame results, the matrix keeps its earlier rotation, but the length still
        // updates.
        if (DragFrame(d, x, y, z)) {
          mat.SetRow(0, x);
          mat.SetRow(1, y);
          mat.SetRow(2, z);
          mat.SetRow(3, p0);
        }
        if (ob->pblock) {
          ob->pblock->SetValue(PB_LENGTH, 0, len);
          // Every drag update sets the width to 10, replacing the class default.
          ob->pblock->SetValue(PB_WIDTH, 0, 10.0f);
        }
        if (LorimObject::pmapParam) LorimObject::pmapParam->Invalidate();
        if (msg == MOUSE_POINT) {
          ob->suspendSnap = FALSE;
          // Stops only if the mouse moved at least 3 pixels and the spline is at least 0.1 long; a
          // click in place aborts the creation.
          return (Length(m - sp0) >= 3 && len >= 0.1f) ? CREATE_STOP : CREATE_ABORT;
        }
        return CREATE_CONTINUE;
      }
      default:
        return CREATE_CONTINUE;
    }
  }
  if (msg == MOUSE_ABORT) return CREATE_ABORT;
  return CREATE_CONTINUE;
}

}  // namespace lorim
