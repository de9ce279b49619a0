/*
 * Declares the Lorim shape: its parameter indices, class ID, the object, and the helpers that
 * create and edit it. LorimObject is both the shape and the IParamArray that the keyboard-entry
 * rollup reads and writes, and its statics are shared by every instance. One
 * LorimObjCreateCallBack instance drives mouse creation, and the two dialog procs react to the
 * parameter and keyboard-entry rollups.
 */
#pragma once
// Lorim: a randomised meander spline laid along the object's local X axis.
#include "plugin/Module.h"

namespace lorim {

using namespace HostSDK;

// Parameter block indices (ids equal indices).
enum {
  PB_LENGTH = 0,
  PB_WIDTH = 1,
  PB_COUNT = 2,
  PB_RADIUS1 = 3,
  PB_RADIUS2 = 4,
  PB_RND_L = 5,
  PB_SEED_L = 6,
  PB_L_VAL = 7,
  PB_W_TO = 8,
  PB_RND_W = 9,
  PB_SEED_W = 10,
  PB_SEED_R = 11,
  PB_RND_R1 = 12,
  PB_RND_R2 = 13,
  PB_R1_TO = 14,
  PB_R2_TO = 15,
  PB_BIAS = 16,
  // Also the block's size: a new value goes before it and into descVer1 and descParam.
  LORIM_PBLOCK_LENGTH = 17,
};

// Keyboard-entry value indices.
enum { PB_TI_POS = 1, PB_TI_LENGTH = 2 };

constexpr unsigned long LORIM_CLASS_ID_A = 0x62F93DBE;
// The bound BuildShape clamps the count to; the rollup spinner itself stops at 1000.
constexpr int LORIM_MAX_COUNT = 10000;

// A value from b (r = 0) towards a, in single precision.
float RandomRange(Random& stream, float a, float b);

class LorimObject : public SimpleSpline, public IParamArray {
 public:
  // Static, so one set of rollups serves whichever Lorim is being edited; BeginEditParams rebinds
  // them and EndEditParams clears them.
  static IParamMap* pmapParam;
  static IParamMap* pmapTypeIn;
  static IObjParam* ip;
  // Keyboard-entry values shared across instances; crtLength also seeds each new object's length.
  static Point3 crtPos;
  static float crtLength;
  static float defaultWidth;
  static int defaultCount;

  // Copies of block values refreshed by each BuildShape and read by GenerateKnots.
  float width = 0.0f;
  float length = 0.0f;
  int count = 0;
  float radius1 = 0.0f;
  float radius2 = 0.0f;

  LorimObject();
  ~LorimObject() override;

  void GetClassName(WStr& s) override;
  Class_ID ClassID() override;
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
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

  void GenerateKnots(TimeValue t, BezierShape& ashape);
};

class LorimObjCreateCallBack : public CreateMouseCallBack {
 public:
  LorimObject* ob = nullptr;
  // World points of the first click and the current drag point; sp0 is the first click in screen
  // pixels, used to reject tiny drags.
  Point3 p0, p1;
  IPoint2 sp0;
  int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
};

class LorimDlgProc : public ParamMapUserDlgProc {
 public:
  // ob is not owned; it is the object whose rollup this proc serves.
  explicit LorimDlgProc(LorimObject* o) : ob(o) {}
  INT_PTR DlgProc(TimeValue t, IParamMap* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  LorimObject* ob;
};

class LorimTypeInDlgProc : public ParamMapUserDlgProc {
 public:
  explicit LorimTypeInDlgProc(LorimObject* o) : ob(o) {}
  INT_PTR DlgProc(TimeValue t, IParamMap* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void DeleteThis() override { delete this; }
  LorimObject* ob;
};

extern LorimObjCreateCallBack lorimCreateCB;
extern ParamBlockDescID descVer0[];
extern ParamBlockDescID descVer1[];
extern ParamVersionDesc versions[];
extern ParamVersionDesc curVersion;
extern ParamUIDesc descParam[];
extern ParamUIDesc descTypeIn[];
// These must equal the number of entries in descParam and descTypeIn.
constexpr int PARAMDESC_LENGTH = 17;
constexpr int TYPEINDESC_LENGTH = 2;

}  // namespace lorim

using lorim::LorimObject;
