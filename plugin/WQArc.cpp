#include "plugin/WQArc.h"

#include "spline/Arc.h"
#include "spline/Knot.h"
#include "spline/Spline.h"

#include <QColor>
#include <cmath>
#include <QString>

namespace wqarc {

using namespace Win32;

IParamMap* WQArc::pmapParam = nullptr;
IParamMap* WQArc::pmapTypeIn = nullptr;
IObjParam* WQArc::ip = nullptr;
Point3 WQArc::crtPos(0.0f, 0.0f, 0.0f);

WQArcObjCreateCallBack wqarcCreateCB;

static ParamBlockDescID descVer1[] = {{TYPE_INT, nullptr, TRUE, 0}};
static ParamVersionDesc versions[] = {{descVer1, WQARC_PBLOCK_LENGTH, 0}};
static ParamVersionDesc curVersion = {descVer1, WQARC_PBLOCK_LENGTH, 1};
constexpr int NUM_OLDVERSIONS = 1;

static ParamUIDesc descParam[] = {
    ParamUIDesc(PB_INTERPOLATE_STEP, EDITTYPE_INT, 1004, 1009, 6.0f, 1000.0f, SPIN_AUTOSCALE),
};
static ParamUIDesc descTypeIn[] = {
    ParamUIDesc(PB_TI_POS, EDITTYPE_UNIVERSE, IDC_TI_POSX, IDC_TI_POSXSPIN, IDC_TI_POSY, IDC_TI_POSYSPIN,
                IDC_TI_POSZ, IDC_TI_POSZSPIN, -1e8f, 1e8f, SPIN_AUTOSCALE),
};

Point3d ToPoint3d(const Point3& p) { return Point3d(double(p.x), double(p.y), double(p.z)); }
Point3 ToPoint3(const Point3d& p) { return Point3(float(p.x), float(p.y), float(p.z)); }

int ToSplineKnotType(int libraryType) {
  switch (libraryType) {
    case KnotType::Corner: return KTYPE_CORNER;
    case KnotType::Smooth: return KTYPE_BEZIER;
    case KnotType::BezierCorner: return KTYPE_BEZIER_CORNER;
    case KnotType::Automatic: return KTYPE_AUTO;
    default: return KTYPE_CORNER;
  }
}

SplineKnot ToSplineKnot(const Spline& spline, int index) {
  const Knot* k = spline.knots.at(index);
  const Transform& m = spline.m_transform;
  return SplineKnot(ToSplineKnotType(k->type), LTYPE_CURVE, ToPoint3(m.map(k->point)), ToPoint3(m.map(k->inVec)),
                    ToPoint3(m.map(k->outVec)), -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
}

bool CopyToSpline3D(const Spline& spline, Spline3D* hs) {
  if (spline.knots.size() < 2) return false;
  for (int i = 0; i < spline.knots.size(); ++i) {
    SplineKnot k = ToSplineKnot(spline, i);
    hs->AddKnot(k, -1);
  }
  if (spline.closed) hs->SetClosed(1);
  return true;
}

WQArc::WQArc() {
  ReadyInterpParameterBlock();
  ReplaceReference(1, CreateParameterBlock(descVer1, WQARC_PBLOCK_LENGTH, curVersion.version));
  // The older sources left the points unset; reading them then was undefined,
  // so every build starts them at the origin.
  start = middle = end = Point3(0.0f, 0.0f, 0.0f);
}

WQArc::~WQArc() {
  DeleteAllRefsFromMe();
  pblock = nullptr;
  ipblock = nullptr;
}

void WQArc::GetClassName(WStr& s) { s = GetString(IDS_WQARC_CLASS_NAME); }
Class_ID WQArc::ClassID() { return Class_ID(WQARC_CLASS_ID_A, 0); }

void WQArc::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  SimpleSpline::BeginEditParams(ip, flags, prev);
  WQArc::ip = ip;
  if (pmapParam) {
    if (pmapTypeIn) pmapTypeIn->SetParamBlock(this);
    pmapParam->SetParamBlock(pblock);
  } else {
    if (flags & BEGIN_EDIT_CREATE)
      pmapTypeIn = CreateCPParamMap(descTypeIn, 1, this, ip, hInstance, MAKEINTRESOURCEW(IDD_WQARC_TYPEIN),
                                    GetString(IDS_KEYBOARD_ENTRY), APPENDROLL_CLOSED);
    pmapParam = CreateCPParamMap(descParam, 1, pblock, ip, hInstance, MAKEINTRESOURCEW(IDD_WQARC_PARAMS),
                                 GetString(IDS_PARAMETERS), 0);
  }
  if (pmapTypeIn) pmapTypeIn->SetUserDlgProc(new WQArcTypeInDlgProc(this));
  if (pmapParam) pmapParam->SetUserDlgProc(new WQArcDlgProc(this));
}

void WQArc::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  SimpleSpline::EndEditParams(ip, flags, next);
  WQArc::ip = nullptr;
  if (flags & END_EDIT_REMOVEUI) {
    if (pmapTypeIn) DestroyCPParamMap(pmapTypeIn);
    if (pmapParam) DestroyCPParamMap(pmapParam);
    pmapTypeIn = nullptr;
    pmapParam = nullptr;
  }
}

// The three points are the whole geometry of the object: they are saved with
// it, so that a loaded arc is the arc that was saved.
IOResult WQArc::Save(ISave* isave) {
  IOResult res = SimpleSpline::Save(isave);
  if (res != IO_OK) return res;
  float data[9] = {start.x, start.y, start.z, middle.x, middle.y, middle.z, end.x, end.y, end.z};
  ULONG written = 0;
  isave->BeginChunk(POINTS_CHUNK);
  res = isave->Write(data, sizeof data, &written);
  isave->EndChunk();
  return res == IO_OK && written == sizeof data ? IO_OK : IO_ERROR;
}

// The open chunk as the three points; the points change only when it holds
// exactly three points of finite numbers.
static IOResult LoadPoints(ILoad* iload, Point3& start, Point3& middle, Point3& end) {
  float data[9];
  if (iload->CurChunkLength() != sizeof data) return IO_ERROR;
  ULONG read = 0;
  if (iload->Read(data, sizeof data, &read) != IO_OK || read != sizeof data) return IO_ERROR;
  for (float v : data)
    if (!std::isfinite(v)) return IO_ERROR;
  start = Point3(data[0], data[1], data[2]);
  middle = Point3(data[3], data[4], data[5]);
  end = Point3(data[6], data[7], data[8]);
  return IO_OK;
}

IOResult WQArc::Load(ILoad* iload) {
  iload->RegisterPostLoadCallback(new ParamBlockPLCB(versions, NUM_OLDVERSIONS, &curVersion, this, 1));
  IOResult res = SimpleSpline::Load(iload);
  if (res != IO_OK) return res;
  // Scenes saved before the points were kept have no points chunk and load
  // them at the origin.  A chunk that is there is read whole or fails the
  // load: points made up in its place would lose the arc on the next save.
  // So does a second points chunk or one this object does not know.
  bool havePoints = false;
  while ((res = iload->OpenChunk()) == IO_OK) {
    IOResult got = IO_ERROR;
    if (iload->CurChunkID() == POINTS_CHUNK && !havePoints) {
      got = LoadPoints(iload, start, middle, end);
      havePoints = true;
    }
    iload->CloseChunk();
    if (got != IO_OK) return got;
  }
  return res == IO_END ? IO_OK : IO_ERROR;
}

ReferenceTarget* WQArc::Clone(RemapDir& remap) {
  auto* newob = new WQArc();
  if (!newob) return nullptr;
  newob->ReplaceReference(1, remap.CloneRef(pblock));
  newob->start = start;
  newob->middle = middle;
  newob->end = end;
  newob->ivalid.SetEmpty();
  BaseClone(this, newob, remap);
  return newob;
}

CreateMouseCallBack* WQArc::GetCreateMouseCallBack() {
  wqarcCreateCB.ob = this;
  return &wqarcCreateCB;
}

LPCWSTR WQArc::GetObjectName() { return GetString(IDS_WQARC_CLASS_NAME); }
void WQArc::InitNodeName(WStr& s) { s = GetString(IDS_WQARC_NODE); }
BOOL WQArc::ValidForDisplay(TimeValue) { return TRUE; }

void WQArc::InvalidateUI() {
  if (pmapParam) pmapParam->Invalidate();
}

ParamDimension* WQArc::GetParameterDim(int) { return defaultDim; }
WStr WQArc::GetParameterName(int) { return WStr(); }

BOOL WQArc::SetValue(int i, TimeValue, Point3& v) {
  if (i == PB_TI_POS) crtPos = v;
  return TRUE;
}
BOOL WQArc::SetValue(int, TimeValue, int) { return TRUE; }
BOOL WQArc::SetValue(int, TimeValue, float) { return TRUE; }
BOOL WQArc::GetValue(int i, TimeValue, Point3& v, Interval&) {
  if (i == PB_TI_POS) v = crtPos;
  return TRUE;
}
BOOL WQArc::GetValue(int, TimeValue, int&, Interval&) { return TRUE; }
BOOL WQArc::GetValue(int, TimeValue, float&, Interval&) { return TRUE; }

void WQArc::BuildShape(TimeValue t, BezierShape& ashape) {
  ivalid = FOREVER;
  int steps = 6;
  if (ipblock) ipblock->GetValue(0, t, steps, ivalid);
  ashape.NewShape();
  ashape.steps = steps;
  Spline3D* hs = ashape.NewSpline(KTYPE_CORNER, KTYPE_BEZIER, PARM_UNIFORM);

  Arc arc(ToPoint3d(start), ToPoint3d(middle), ToPoint3d(end));
  Spline spline(QStringLiteral("Spline"), false, -1.0, QColor(Qt::black), false, QColor(Qt::gray));
  // Every build checks the arc: the older sources appended an invalid one as
  // it was, whose knots lie far from anything the user picked.
  if (arc.isValid()) {
    spline.appendArc(arc, 1, true);
  } else {
    spline.appendPoint(ToPoint3d(start), 0);
    spline.appendPoint(ToPoint3d(end), 0);
  }
  CopyToSpline3D(spline, hs);
  ashape.UpdateSels();
  ashape.InvalidateGeomCache();
}

INT_PTR WQArcTypeInDlgProc::DlgProc(TimeValue, IParamMap*, HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_COMMAND || LOWORD(wParam) != IDC_TI_CREATE) return FALSE;
  Matrix3 tm;
  tm.IdentityMatrix();
  tm.SetTrans(WQArc::crtPos);
  if (WQArc::ip) WQArc::ip->NonMouseCreate(tm);
  return TRUE;
}

// Normalises v into out; false, and out untouched, while v is too short to
// give a direction.
static bool Direction(const Point3& v, Point3& out) {
  if (Length(v) < 1e-6f) return false;
  out = Normalize(v);
  return true;
}

// Sets the rotation rows of mat to the frame of the first two points, tilted
// towards the third when it is given; keeps mat while they give no frame.
static void SetFrame(Matrix3& mat, const Point3& p0, const Point3& p1, const Point3* p2) {
  Point3 x, y, z, yt;
  if (!Direction(p1 - p0, x)) return;
  if (p2) {
    if (!Direction(*p2 - p0, yt) || !Direction(x ^ yt, z) || !Direction(z ^ x, y)) return;
  } else {
    if (!Direction(Point3(0.0f, 0.0f, 1.0f) ^ x, y) || !Direction(x ^ y, z)) return;
  }
  mat.SetRow(0, x);
  mat.SetRow(1, y);
  mat.SetRow(2, z);
  mat.SetRow(3, p0);
}

// The point of the object's own space that the object matrix mat takes to
// the world point w (mat maps p to p.x Row0 + p.y Row1 + p.z Row2 + Row3).
// The shape is built in the object's space and drawn through mat, so the
// clicked points are stored this way to be drawn where they were clicked.
static Point3 ToObjectSpace(const Matrix3& mat, const Point3& w) {
  const Point3d r0 = ToPoint3d(mat.GetRow(0)), r1 = ToPoint3d(mat.GetRow(1)), r2 = ToPoint3d(mat.GetRow(2));
  const Point3d d = ToPoint3d(w) - ToPoint3d(mat.GetRow(3));
  const Point3d c12 = r1.cross(r2), c20 = r2.cross(r0), c01 = r0.cross(r1);
  const double det = r0.dot(c12);
  // The frames set here are orthonormal; a matrix without an inverse keeps
  // the points as offsets from its origin.
  if (!(std::fabs(det) > 1e-12)) return ToPoint3(d);
  return ToPoint3(Point3d(d.dot(c12), d.dot(c20), d.dot(c01)) / det);
}

static void InvalidateParams() {
  if (WQArc::pmapParam) WQArc::pmapParam->Invalidate();
}

#if WQ_NEWER_SOURCES
int WQArcObjCreateCallBack::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
#if WQ_SNAP_PREVIEW
  if (msg == MOUSE_FREEMOVE) vpt->SnapPreview(m, m, nullptr, 0);
#endif
  ThreadLocalListenerStream()->printf(L"[%d, %d] %d\n", m.x, m.y, point);
  if (msg == MOUSE_POINT) {
    switch (point) {
      case 0:
        ob->suspendSnap = TRUE;
        sp0 = m;
        p0 = vpt->SnapPoint(m, m, nullptr, 0);
        mat.SetTrans(p0);
        ob->start = ob->middle = ob->end = ToObjectSpace(mat, p0);
        InvalidateParams();
        return CREATE_CONTINUE;
      case 1:
        p1 = vpt->SnapPoint(m, m, nullptr, 0);
        SetFrame(mat, p0, p1, nullptr);
        ob->start = ToObjectSpace(mat, p0);
        ob->end = ToObjectSpace(mat, p1);
        ob->middle = (ob->start + ob->end) * 0.5f;
        InvalidateParams();
        return CREATE_CONTINUE;
      case 2:
        p2 = vpt->SnapPoint(m, m, nullptr, 0);
        // The frame turns with the third point: all three are stored anew.
        SetFrame(mat, p0, p1, &p2);
        ob->start = ToObjectSpace(mat, p0);
        ob->end = ToObjectSpace(mat, p1);
        ob->middle = ToObjectSpace(mat, p2);
        InvalidateParams();
        ob->suspendSnap = FALSE;
        return (Length(m - sp0) >= 3 && Length(p1 - p0) >= 0.1f) ? CREATE_STOP : CREATE_ABORT;
      default:
        return CREATE_CONTINUE;
    }
  }
  if (msg == MOUSE_ABORT) return CREATE_ABORT;
  return CREATE_CONTINUE;
}
#else
// The older sources follow the mouse on moves as well as clicks and end the
// creation at the second point.
int WQArcObjCreateCallBack::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
#if WQ_SNAP_PREVIEW
  if (msg == MOUSE_FREEMOVE) vpt->SnapPreview(m, m, nullptr, 0);
#endif
  if (msg == MOUSE_POINT || msg == MOUSE_MOVE) {
    switch (point) {
      case 0:
        ob->suspendSnap = TRUE;
        sp0 = m;
        p0 = vpt->SnapPoint(m, m, nullptr, 0);
        mat.SetTrans(p0);
        ob->start = ToObjectSpace(mat, p0);
        InvalidateParams();
        return CREATE_CONTINUE;
      case 1:
        p1 = vpt->SnapPoint(m, m, nullptr, 0);
        SetFrame(mat, p0, p1, nullptr);
        ob->start = ToObjectSpace(mat, p0);
        ob->end = ToObjectSpace(mat, p1);
        InvalidateParams();
        if (msg == MOUSE_POINT) {
          ob->suspendSnap = FALSE;
          return (Length(m - sp0) >= 3 && Length(p1 - p0) >= 0.1f) ? CREATE_STOP : CREATE_ABORT;
        }
        return CREATE_CONTINUE;
      default:
        return CREATE_CONTINUE;
    }
  }
  if (msg == MOUSE_ABORT) return CREATE_ABORT;
  return CREATE_CONTINUE;
}
#endif

}  // namespace wqarc
