#pragma once
// WQArc: a circular arc through three points picked in a viewport, built
// with the spline library and copied into the host's spline.
#include "plugin/Module.h"

class Spline;
struct Point3d;

namespace wqarc {

using namespace HostSDK;

enum { PB_INTERPOLATE_STEP = 0, WQARC_PBLOCK_LENGTH = 1 };
enum { PB_TI_POS = 1 };
constexpr unsigned long WQARC_CLASS_ID_A = 0x62F93DBF;
// Chunk of the object's own data in saved scenes: start, middle, end.
constexpr unsigned short POINTS_CHUNK = 0x0100;

Point3d ToPoint3d(const Point3& p);
Point3 ToPoint3(const Point3d& p);
int ToSplineKnotType(int libraryType);
SplineKnot ToSplineKnot(const Spline& spline, int index);
// Copies the knots of the library spline, mapped by its transform, into the
// host spline; false (nothing copied) for fewer than two knots.
bool CopyToSpline3D(const Spline& spline, Spline3D* hs);

class WQArc : public SimpleSpline, public IParamArray {
 public:
  static IParamMap* pmapParam;
  static IParamMap* pmapTypeIn;
  static IObjParam* ip;
  static Point3 crtPos;

  Point3 start, middle, end;

  WQArc();
  ~WQArc() override;

  void GetClassName(WStr& s) override;
  Class_ID ClassID() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  CreateMouseCallBack* GetCreateMouseCallBack() override;
  LPCWSTR GetObjectName() override;
  void InitNodeName(WStr& s) override;
  void BuildShape(TimeValue t, BezierShape& ashape) override;
  BOOL ValidForDisplay(TimeValue t) override;
  void InvalidateUI() override;
  ParamDimension* GetParameterDim(int index) override;
  WStr GetParameterName(int index) override;

  BOOL SetValue(int i, TimeValue t, Point3& v) override;
  BOOL SetValue(int i, TimeValue t, int v) override;
  BOOL SetValue(int i, TimeValue t, float v) override;
  BOOL GetValue(int i, TimeValue t, Point3& v, Interval& ivalid) override;
  BOOL GetValue(int i, TimeValue t, int& v, Interval& ivalid) override;
  BOOL GetValue(int i, TimeValue t, float& v, Interval& ivalid) override;
};

class WQArcObjCreateCallBack : public CreateMouseCallBack {
 public:
  WQArc* ob = nullptr;
  Point3 p0, p1, p2;
  IPoint2 sp0;
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
};

class WQArcDlgProc : public ParamMapUserDlgProc {
 public:
  explicit WQArcDlgProc(WQArc* o) : ob(o) {}
  INT_PTR DlgProc(TimeValue, IParamMap*, HWND, UINT, WPARAM, LPARAM) override { return FALSE; }
  void DeleteThis() override { delete this; }
  WQArc* ob;
};

class WQArcTypeInDlgProc : public ParamMapUserDlgProc {
 public:
  explicit WQArcTypeInDlgProc(WQArc* o) : ob(o) {}
  INT_PTR DlgProc(TimeValue t, IParamMap* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  WQArc* ob;
};

extern WQArcObjCreateCallBack wqarcCreateCB;

}  // namespace wqarc

using wqarc::WQArc;
