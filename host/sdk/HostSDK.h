#pragma once
// Stand-in for the host application's plug-in SDK: registration classes, the
// reference hierarchy, procedural spline shapes with the host's spline and
// knot classes, parameter blocks with version conversion on load, parameter
// maps with headless rollups and spinners, mouse creation, scene saving and
// loading, and the script listener.  It holds only what the shape plug-in
// relies on; the concrete host (viewports, the command panel, scene files)
// implements the abstract interfaces.
#include "host/sdk/HostMath.h"
#include "host/sdk/Win32.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace HostSDK {

using Win32::BOOL;
using Win32::DWORD;
using Win32::FALSE;
using Win32::HINSTANCE;
using Win32::HWND;
using Win32::INT_PTR;
using Win32::LPARAM;
using Win32::LPCWSTR;
using Win32::TRUE;
using Win32::UINT;
using Win32::ULONG;
using Win32::WPARAM;

class IObjParam;
class ILoad;
class ISave;
class RemapDir;
class ReferenceTarget;
class CreateMouseCallBack;

// The host's wide string.
class WStr {
 public:
  WStr() = default;
  WStr(LPCWSTR s) : s_(s ? s : L"") {}
  WStr& operator=(LPCWSTR s) { s_ = s ? s : L""; return *this; }
  LPCWSTR data() const { return s_.c_str(); }
  const std::wstring& str() const { return s_; }
  bool operator==(const WStr& o) const { return s_ == o.s_; }

 private:
  std::wstring s_;
};

// Objects that plug-ins create for the host live on the host's heap.  The
// allocation reports failure with null (the stand-in can be told to fail).
class HostHeapOperators {
 public:
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;
};
// The next n allocations on the host heap fail (stand-in only).
void FailHostAllocations(int n);
// Live allocations on the host heap (stand-in only).
long HostHeapLiveBlocks();

// ---- dimensions of parameters ----
class ParamDimension {
 public:
  explicit ParamDimension(int type) : type_(type) {}
  int DimType() const { return type_; }

 private:
  int type_;
};
constexpr int DIM_DEFAULT = 0;
constexpr int DIM_WORLD = 1;
extern ParamDimension* defaultDim;
extern ParamDimension* stdWorldDim;

// ---- animatables and references ----
constexpr DWORD A_OBJ_CREATING = 32;
constexpr ULONG BEGIN_EDIT_CREATE = 1;
constexpr ULONG END_EDIT_REMOVEUI = 1;

enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1 };
enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

class Animatable : public HostHeapOperators {
 public:
  virtual ~Animatable();
  virtual void DeleteThis() { delete this; }
  virtual void GetClassName(WStr& s) { s = L""; }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual SClass_ID SuperClassID() { return 0; }
  virtual void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {}
  virtual void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {}
  void SetAFlag(DWORD f) { aflag_ |= f; }
  void ClearAFlag(DWORD f) { aflag_ &= ~f; }
  BOOL TestAFlag(DWORD f) const { return (aflag_ & f) ? TRUE : FALSE; }

 private:
  DWORD aflag_ = 0;
};

class ReferenceMaker : public Animatable {
 public:
  virtual int NumRefs() { return 0; }
  virtual ReferenceTarget* GetReference(int i) { return nullptr; }
  // Makes reference i point at target.  The old target loses this reference
  // and is deleted when it was its last one.
  RefResult ReplaceReference(int which, ReferenceTarget* target);
  RefResult DeleteAllRefsFromMe();
  virtual IOResult Save(ISave* isave) { return IO_OK; }
  virtual IOResult Load(ILoad* iload) { return IO_OK; }

 protected:
  virtual void SetReference(int i, ReferenceTarget* target) {}
};

class ReferenceTarget : public ReferenceMaker {
 public:
  virtual ReferenceTarget* Clone(RemapDir& remap) { return nullptr; }
  // Registers the clone with the remap directory.
  void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);
  int ReferenceCount() const { return refCount_; }

 private:
  friend class ReferenceMaker;
  int refCount_ = 0;
};

class RemapDir {
 public:
  virtual ~RemapDir() = default;
  // The clone of target made in this cloning; made now when there is none.
  virtual ReferenceTarget* CloneRef(ReferenceTarget* target) = 0;
  virtual void AddEntry(ReferenceTarget* from, ReferenceTarget* to) = 0;
  virtual ReferenceTarget* FindMapping(ReferenceTarget* from) = 0;
  virtual void DeleteThis() = 0;
};
RemapDir* NewRemapDir();

// ---- the host's spline shapes ----
constexpr int KTYPE_AUTO = 0;
constexpr int KTYPE_CORNER = 1;
constexpr int KTYPE_BEZIER = 2;
constexpr int KTYPE_BEZIER_CORNER = 3;
constexpr int LTYPE_CURVE = 0;
constexpr int LTYPE_LINE = 1;
constexpr int PARM_UNIFORM = 0;

class SplineKnot {
 public:
  SplineKnot() = default;
  SplineKnot(int ktype, int ltype, Point3 p, Point3 in, Point3 out, int matID = -1, int vIn = -1, int vKnot = -1,
             int vOut = -1, int lIn = -1, int lOut = -1, int auxIn = -1, int auxKnot = -1, int auxOut = -1,
             DWORD flags = 0)
      : ktype_(ktype), ltype_(ltype), point_(p), in_(in), out_(out),
        ints_{matID, vIn, vKnot, vOut, lIn, lOut, auxIn, auxKnot, auxOut}, flags_(flags) {}
  int Ktype() const { return ktype_; }
  int Ltype() const { return ltype_; }
  Point3 Knot() const { return point_; }
  Point3 InVec() const { return in_; }
  Point3 OutVec() const { return out_; }
  int Extra(int i) const { return ints_[i]; }
  DWORD Flags() const { return flags_; }

 private:
  int ktype_ = KTYPE_CORNER;
  int ltype_ = LTYPE_CURVE;
  Point3 point_, in_, out_;
  int ints_[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  DWORD flags_ = 0;
};

class Spline3D {
 public:
  // where -1 appends; returns the new knot's index.
  int AddKnot(SplineKnot& k, int where = -1);
  void SetClosed(int flag = 1) { closed_ = flag ? 1 : 0; bezValid_ = false; }
  int Closed() const { return closed_; }
  int KnotCount() const { return int(knots_.size()); }
  int Segments() const { return knots_.empty() ? 0 : int(knots_.size()) - (closed_ ? 0 : 1); }
  SplineKnot GetKnot(int i) const { return knots_.at(std::size_t(i)); }
  // Brings the curve data (in, point, out per knot) up to date.
  void ComputeBezPoints();
  bool BezPointsValid() const { return bezValid_; }
  const std::vector<Point3>& BezPoints() const { return bez_; }
  // Point of segment seg at the curve parameter u in [0, 1].
  Point3 InterpBezier3D(int seg, float u) const;

 private:
  friend class BezierShape;  // reuses a spline's storage for the next shape
  std::vector<SplineKnot> knots_;
  std::vector<Point3> bez_;
  bool bezValid_ = false;
  int closed_ = 0;
};

class BezierShape {
 public:
  BezierShape();
  ~BezierShape();
  BezierShape(const BezierShape&) = delete;
  BezierShape& operator=(const BezierShape&) = delete;
  void NewShape();
  Spline3D* NewSpline(int itype = KTYPE_CORNER, int dtype = KTYPE_BEZIER, int ptype = PARM_UNIFORM);
  void UpdateSels();
  void InvalidateGeomCache();
  int SplineCount() const { return int(splines_.size()); }
  Spline3D* GetSpline(int i) const { return splines_.at(std::size_t(i)).get(); }
  int steps = 6;
  int optimize = 0;
  int selsUpdated = 0;     // calls of UpdateSels since the last NewShape
  int cacheInvalidated = 0;

 private:
  std::vector<std::unique_ptr<Spline3D>> splines_;
  // Splines of the last shape, emptied: a rebuilt shape (usually as many
  // knots again) grows into storage it already has.
  std::vector<std::unique_ptr<Spline3D>> spare_;
};

// ---- parameter blocks ----
enum ParamType { TYPE_FLOAT = 0, TYPE_INT = 1, TYPE_RGBA = 2, TYPE_POINT3 = 3, TYPE_BOOL = 4 };

struct ParamBlockDescID {
  ParamType type;
  void* user;
  BOOL animatable;
  DWORD id;
};

struct ParamVersionDesc {
  ParamBlockDescID* desc;
  int count;
  DWORD version;
};

// Values a rollup shows and edits: a parameter block or an object's own.
class IParamArray {
 public:
  virtual ~IParamArray() = default;
  virtual BOOL SetValue(int i, TimeValue t, float v) { return FALSE; }
  virtual BOOL SetValue(int i, TimeValue t, int v) { return FALSE; }
  virtual BOOL SetValue(int i, TimeValue t, Point3& v) { return FALSE; }
  virtual BOOL GetValue(int i, TimeValue t, float& v, Interval& ivalid) { return FALSE; }
  virtual BOOL GetValue(int i, TimeValue t, int& v, Interval& ivalid) { return FALSE; }
  virtual BOOL GetValue(int i, TimeValue t, Point3& v, Interval& ivalid) { return FALSE; }
};

// Values convert between the declared type and the type asked for: floats to
// ints by truncation (limited to the int range, NaN to 0).
class IParamBlock : public ReferenceTarget, public IParamArray {
 public:
  using IParamArray::GetValue;
  using IParamArray::SetValue;
  virtual int NumParams() = 0;
  virtual ParamType GetParameterType(int i) = 0;
  virtual DWORD GetParamID(int i) = 0;
  virtual BOOL IsAnimatable(int i) = 0;
  virtual DWORD GetVersion() = 0;
};
IParamBlock* CreateParameterBlock(const ParamBlockDescID* desc, int count, DWORD version);

class PostLoadCallback {
 public:
  virtual ~PostLoadCallback() = default;
  virtual void proc(ILoad* iload) = 0;
  virtual int Priority() { return 5; }
  virtual void DeleteThis() { delete this; }
};

// After loading, converts a block of an older version held in reference
// refNum of target to the current version: parameters with equal ids keep
// their values, the others start at their type's initial value.
class ParamBlockPLCB : public PostLoadCallback {
 public:
  ParamBlockPLCB(ParamVersionDesc* old, int count, ParamVersionDesc* cur, ReferenceTarget* target, int refNum)
      : old_(old), count_(count), cur_(cur), target_(target), refNum_(refNum) {}
  void proc(ILoad* iload) override;
  int Priority() override { return 0; }
  // What the host checks a loaded block against: the object and reference
  // converted, the current version and the older one of a number (null when
  // the callback knows no such version).
  ReferenceTarget* Target() const { return target_; }
  int RefNum() const { return refNum_; }
  const ParamVersionDesc* Current() const { return cur_; }
  const ParamVersionDesc* OldVersion(DWORD version) const;

 private:
  ParamVersionDesc* old_;
  int count_;
  ParamVersionDesc* cur_;
  ReferenceTarget* target_;
  int refNum_;
};

class ISave {
 public:
  virtual ~ISave() = default;
  virtual void BeginChunk(unsigned short id) = 0;
  virtual void EndChunk() = 0;
  virtual IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) = 0;
};

class ILoad {
 public:
  virtual ~ILoad() = default;
  // IO_END when the object has no further chunk.
  virtual IOResult OpenChunk() = 0;
  virtual unsigned short CurChunkID() = 0;
  virtual ULONG CurChunkLength() = 0;
  virtual IOResult Read(void* buf, ULONG nbytes, ULONG* nread) = 0;
  virtual IOResult CloseChunk() = 0;
  virtual void RegisterPostLoadCallback(PostLoadCallback* cb) = 0;
};

// ---- objects ----
class BaseObject : public ReferenceTarget {
 public:
  virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
  virtual LPCWSTR GetObjectName() { return L""; }
  virtual void InitNodeName(WStr& s) { s = GetObjectName(); }
};
class Object : public BaseObject {};
class GeomObject : public Object {};
class ShapeObject : public GeomObject {};

// A procedural spline shape: reference 0 is the interpolation block (steps,
// optimize, adaptive), reference 1 the object's own parameter block.
class SimpleSpline : public ShapeObject {
 public:
  SimpleSpline();
  ~SimpleSpline() override;
  void ReadyInterpParameterBlock();
  virtual void BuildShape(TimeValue t, BezierShape& ashape) = 0;
  virtual BOOL ValidForDisplay(TimeValue t) { return TRUE; }
  virtual void InvalidateUI() {}
  virtual ParamDimension* GetParameterDim(int index) { return defaultDim; }
  virtual WStr GetParameterName(int index) { return WStr(); }
  // Rebuilds the shape when it is not valid at t.
  void UpdateShape(TimeValue t);
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  int NumRefs() override { return 2; }
  ReferenceTarget* GetReference(int i) override;
  SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }

  IParamBlock* ipblock = nullptr;
  IParamBlock* pblock = nullptr;
  Interval ivalid;
  BOOL suspendSnap = FALSE;
  BezierShape shape;

 protected:
  void SetReference(int i, ReferenceTarget* target) override;
};

// ---- rollups ----
enum EditSpinnerType { EDITTYPE_INT = 0, EDITTYPE_FLOAT = 1, EDITTYPE_UNIVERSE = 2 };
enum ControlType { TYPE_SPINNER = 0, TYPE_SINGLECHECKBOX = 1 };
constexpr float SPIN_AUTOSCALE = -1.0f;
constexpr DWORD APPENDROLL_CLOSED = 1;

// One row of a rollup: the value index and the controls that show it.
struct ParamUIDesc {
  // A spinner with its edit.
  ParamUIDesc(int index, EditSpinnerType spinType, int editID, int spinID, float lowLimit, float highLimit,
              float scale, ParamDimension* dim = defaultDim)
      : index(index), ctrlType(TYPE_SPINNER), spinType(spinType), ctrlIDs{editID, spinID, 0, 0, 0, 0},
        numControls(2), lowLimit(lowLimit), highLimit(highLimit), scale(scale), dim(dim) {}
  // A Point3 edited by three spinners.
  ParamUIDesc(int index, EditSpinnerType spinType, int xEdit, int xSpin, int yEdit, int ySpin, int zEdit,
              int zSpin, float lowLimit, float highLimit, float scale, ParamDimension* dim = defaultDim)
      : index(index), ctrlType(TYPE_SPINNER), spinType(spinType), ctrlIDs{xEdit, xSpin, yEdit, ySpin, zEdit, zSpin},
        numControls(6), lowLimit(lowLimit), highLimit(highLimit), scale(scale), dim(dim) {}
  // A check box.
  ParamUIDesc(int index, ControlType type, int checkID)
      : index(index), ctrlType(type), spinType(EDITTYPE_INT), ctrlIDs{checkID, 0, 0, 0, 0, 0}, numControls(1),
        lowLimit(0.0f), highLimit(1.0f), scale(0.0f), dim(defaultDim) {}

  int index;
  ControlType ctrlType;
  EditSpinnerType spinType;
  int ctrlIDs[6];
  int numControls;
  float lowLimit, highLimit, scale;
  ParamDimension* dim;
};

class IParamMap;
class ParamMapUserDlgProc {
 public:
  virtual ~ParamMapUserDlgProc() = default;
  virtual INT_PTR DlgProc(TimeValue t, IParamMap* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual void DeleteThis() = 0;
};

// Binds rows of controls to values and keeps both in step.  It owns its user
// dialog procedure: a replaced or destroyed map calls the procedure's
// DeleteThis.  A procedure set on the open dialog receives WM_INITDIALOG.
class IParamMap {
 public:
  virtual void Invalidate() = 0;
  virtual void SetParamBlock(IParamArray* values) = 0;
  virtual IParamArray* GetParamBlock() = 0;
  virtual void SetUserDlgProc(ParamMapUserDlgProc* proc) = 0;
  virtual ParamMapUserDlgProc* GetUserDlgProc() = 0;
  virtual HWND GetHWnd() = 0;

 protected:
  virtual ~IParamMap() = default;
};
// Null when the module has no such dialog.
IParamMap* CreateCPParamMap(ParamUIDesc* desc, int count, IParamArray* values, IObjParam* ip, HINSTANCE hInst,
                            LPCWSTR dlgTemplate, LPCWSTR title, DWORD flags);
void DestroyCPParamMap(IParamMap* map);
int OpenParamMaps();  // stand-in only

// What the user does in a rollup (stand-in only): types a spinner value
// (limited to the spinner's range) or clicks a button or check box.  The map
// writes the value and sends WM_COMMAND to the user procedure.
BOOL UserSetSpinner(HWND dialog, int spinnerID, float value);
BOOL UserClickButton(HWND dialog, int controlID);

class ISpinnerControl {
 public:
  virtual ~ISpinnerControl() = default;
  virtual float GetFVal() = 0;
  virtual int GetIVal() = 0;
  virtual void SetValue(float v, BOOL notify) = 0;
  virtual void SetValue(int v, BOOL notify) = 0;
  virtual void SetLimits(float lo, float hi, BOOL limitCurrent = TRUE) = 0;
  virtual void SetScale(float s) = 0;
  virtual void Enable(BOOL on = TRUE) = 0;
  virtual void Disable() { Enable(FALSE); }
  virtual BOOL IsEnabled() = 0;
};
// Null when the window is no spinner.
ISpinnerControl* GetISpinner(HWND window);
void ReleaseISpinner(ISpinnerControl* spinner);

// ---- the host's interface, viewports and creation ----
class Interface {
 public:
  virtual ~Interface() = default;
  virtual void NonMouseCreate(Matrix3 tm) = 0;
  virtual int AddRollupPage(HWND dialog, LPCWSTR title, DWORD flags) = 0;
  virtual void DeleteRollupPage(HWND dialog) = 0;
  virtual TimeValue GetTime() { return 0; }
};
class IObjParam : public Interface {};

class ViewExp {
 public:
  virtual ~ViewExp() = default;
  virtual Point3 SnapPoint(IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0) = 0;
  virtual void SnapPreview(IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0) = 0;
};

constexpr int MOUSE_ABORT = 0;
constexpr int MOUSE_POINT = 1;
constexpr int MOUSE_MOVE = 2;
constexpr int MOUSE_FREEMOVE = 6;
constexpr int CREATE_CONTINUE = 1;
constexpr int CREATE_STOP = 0;
constexpr int CREATE_ABORT = -1;

class CreateMouseCallBack {
 public:
  virtual ~CreateMouseCallBack() = default;
  virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
};

class ClassDesc {
 public:
  virtual ~ClassDesc() = default;
  virtual int IsPublic() = 0;
  virtual void* Create(BOOL loading = FALSE) = 0;
  virtual LPCWSTR ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual LPCWSTR Category() = 0;
  virtual void ResetClassParams(BOOL fileReset) {}
};

// ---- the script listener ----
class CharStream {
 public:
  virtual ~CharStream() = default;
  virtual void printf(LPCWSTR format, ...) = 0;
};
// The script engine's output stream of the calling thread.
CharStream* ThreadLocalListenerStream();
std::wstring ListenerText();  // stand-in only: what this thread wrote
void ClearListener();

}  // namespace HostSDK
