/*
 * Builds a meander Bezier spline along local X from a parameter block of 17 values, and keeps the
 * keyboard-entry position and length in statics shared by every instance. The constructor makes
 * the block and fills length, width and count from the class defaults. BuildShape reads the block
 * at time t, clamps the count and calls GenerateKnots, which spaces count+1 knots along the
 * length, moves them by bias and optional jitter, and alternates them across the width. Load
 * registers a callback that converts five-value blocks from older scenes to the current layout.
 */
#include "plugin/Lorim.h"

#include <cmath>

namespace lorim {

IParamMap* LorimObject::pmapParam = nullptr;
IParamMap* LorimObject::pmapTypeIn = nullptr;
IObjParam* LorimObject::ip = nullptr;
// Keyboard-entry values, shared by all instances and written through SetValue; ResetClassParams
// restores these same defaults.
Point3 LorimObject::crtPos(0.0f, 0.0f, 0.0f);
float LorimObject::crtLength = 0.001f;
float LorimObject::defaultWidth = 0.1f;
int LorimObject::defaultCount = 10;

// The declared types are the stored format of the scenes: the seeds and
// rnd_r1 are FLOAT and r2_to is INT, whatever the rollup edits them with.
ParamBlockDescID descVer0[] = {
    {TYPE_FLOAT, nullptr, TRUE, 0}, {TYPE_FLOAT, nullptr, TRUE, 1}, {TYPE_INT, nullptr, TRUE, 2},
    {TYPE_FLOAT, nullptr, TRUE, 3}, {TYPE_FLOAT, nullptr, TRUE, 4},
};
// Current layout: entry i is enum value i, so PB_LENGTH through PB_BIAS map one to one,
// LORIM_PBLOCK_LENGTH entries in all.
ParamBlockDescID descVer1[] = {
    {TYPE_FLOAT, nullptr, TRUE, 0},  {TYPE_FLOAT, nullptr, TRUE, 1},  {TYPE_INT, nullptr, TRUE, 2},
    {TYPE_FLOAT, nullptr, TRUE, 3},  {TYPE_FLOAT, nullptr, TRUE, 4},  {TYPE_INT, nullptr, TRUE, 5},
    {TYPE_FLOAT, nullptr, TRUE, 6},  {TYPE_FLOAT, nullptr, TRUE, 7},  {TYPE_FLOAT, nullptr, TRUE, 8},
    {TYPE_INT, nullptr, TRUE, 9},    {TYPE_FLOAT, nullptr, TRUE, 10}, {TYPE_FLOAT, nullptr, TRUE, 11},
    {TYPE_FLOAT, nullptr, TRUE, 12}, {TYPE_INT, nullptr, TRUE, 13},   {TYPE_FLOAT, nullptr, TRUE, 14},
    {TYPE_INT, nullptr, TRUE, 15},   {TYPE_FLOAT, nullptr, TRUE, 16},
};
// Version 0 held only the first five values; on load ParamBlockPLCB converts such blocks to
// curVersion.
ParamVersionDesc versions[] = {{descVer0, 5, 0}};
ParamVersionDesc curVersion = {descVer1, LORIM_PBLOCK_LENGTH, 1};
constexpr int NUM_OLDVERSIONS = 1;

float RandomRange(Random& stream, float a, float b) {
  float r = float(stream.rand()) / float(Random::s_rand_max + 1);
  return r * (a - b) + b;
}

static int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

LorimObject::LorimObject() {
  ReadyInterpParameterBlock();
  // Reference 1 holds the main block; Load's post-load callback and Clone use the same index.
  ReplaceReference(1, CreateParameterBlock(descVer1, LORIM_PBLOCK_LENGTH, curVersion.version));
  if (pblock) {
    pblock->SetValue(PB_LENGTH, 0, crtLength);
    pblock->SetValue(PB_WIDTH, 0, defaultWidth);
    pblock->SetValue(PB_COUNT, 0, defaultCount);
  }
}

LorimObject::~LorimObject() {
  DeleteAllRefsFromMe();
  pblock = nullptr;
  ipblock = nullptr;
}

void LorimObject::GetClassName(WStr& s) { s = GetString(IDS_CLASS_NAME); }
Class_ID LorimObject::ClassID() { return Class_ID(LORIM_CLASS_ID_A, 0); }

IOResult LorimObject::Load(ILoad* iload) {
  iload->RegisterPostLoadCallback(new ParamBlockPLCB(versions, NUM_OLDVERSIONS, &curVersion, this, 1));
  return SimpleSpline::Load(iload);
}

ReferenceTarget* LorimObject::Clone(RemapDir& remap) {
  auto* newob = new LorimObject();
  if (!newob) return nullptr;
  // The constructor's fresh block is replaced by a clone of this one, so the copy keeps this
  // object's values.
  newob->ReplaceReference(1, remap.CloneRef(pblock));
  newob->ivalid.SetEmpty();
  BaseClone(this, newob, remap);
  return newob;
}

CreateMouseCallBack* LorimObject::GetCreateMouseCallBack() {
  // One global callback serves every Lorim and is pointed at the object being created each time.
  lorimCreateCB.ob = this;
  return &lorimCreateCB;
}

LPCWSTR LorimObject::GetObjectName() { return GetString(IDS_CLASS_NAME); }
void LorimObject::InitNodeName(WStr& s) { s = GetString(IDS_LORIM_NODE); }
BOOL LorimObject::ValidForDisplay(TimeValue) { return TRUE; }

void LorimObject::InvalidateUI() {
  if (pmapParam) pmapParam->Invalidate();
}

// Only the length is a world distance; every other index is treated as unitless.
ParamDimension* LorimObject::GetParameterDim(int index) { return index == PB_LENGTH ? stdWorldDim : defaultDim; }

WStr LorimObject::GetParameterName(int index) {
  return index == PB_LENGTH ? WStr(GetString(IDS_LENGTH)) : WStr();
}

// The IParamArray overloads back the keyboard-entry rollup: PB_TI_POS and PB_TI_LENGTH read or
// write the shared statics, and any other index is accepted and ignored.
BOOL LorimObject::SetValue(int i, TimeValue, Point3& v) {
  if (i == PB_TI_POS) crtPos = v;
  return TRUE;
}
BOOL LorimObject::SetValue(int, TimeValue, int) { return TRUE; }
BOOL LorimObject::SetValue(int i, TimeValue, float v) {
  if (i == PB_TI_LENGTH) crtLength = v;
  return TRUE;
}
BOOL LorimObject::GetValue(int i, TimeValue, Point3& v, Interval&) {
  if (i == PB_TI_POS) v = crtPos;
  return TRUE;
}
BOOL LorimObject::GetValue(int, TimeValue, int&, Interval&) { return TRUE; }
BOOL LorimObject::GetValue(int i, TimeValue, float& v, Interval&) {
  if (i == PB_TI_LENGTH) v = crtLength;
  return TRUE;
}

void LorimObject::BuildShape(TimeValue t, BezierShape& ashape) {
  // Starts at FOREVER; each GetValue narrows it to the span over which its value holds, so
  // animated values shorten it.
  ivalid = FOREVER;
  length = width = radius1 = radius2 = 0.0f;
  count = 0;
  if (pblock) {
    pblock->GetValue(PB_LENGTH, t, length, ivalid);
    pblock->GetValue(PB_WIDTH, t, width, ivalid);
    pblock->GetValue(PB_COUNT, t, count, ivalid);
    pblock->GetValue(PB_RADIUS1, t, radius1, ivalid);
    pblock->GetValue(PB_RADIUS2, t, radius2, ivalid);
  }
  // Keeps at least one segment, so step = length / count never divides by zero, and caps the knots
  // at LORIM_MAX_COUNT + 1.
  count = ClampInt(count, 1, LORIM_MAX_COUNT);
  ashape.NewShape();

  int steps = 6, optimize = 0, adaptive = 0;
  if (ipblock) {
    ipblock->GetValue(0, t, steps, ivalid);
    ipblock->GetValue(1, t, optimize, ivalid);
    ipblock->GetValue(2, t, adaptive, ivalid);
  }
  // A set adaptive flag is passed as steps = -1; otherwise the steps read from ipblock are used, 6
  // if there is no ipblock.
  ashape.steps = adaptive ? -1 : steps;
  ashape.optimize = optimize;

  GenerateKnots(t, ashape);
  ashape.UpdateSels();
  ashape.InvalidateGeomCache();
}

void LorimObject::GenerateKnots(TimeValue t, BezierShape& ashape) {
  int seed_l = 0, seed_w = 0, seed_r = 0;
  float l_val = 0.0f, w_to = 0.0f, r1_to = 0.0f, r2_to = 0.0f;
  int rnd_l = 0, rnd_w = 0, rnd_r1 = 0, rnd_r2 = 0;
  float bias = 0.0f;
  if (pblock) {
    pblock->GetValue(PB_SEED_L, t, seed_l, ivalid);
    pblock->GetValue(PB_SEED_W, t, seed_w, ivalid);
    pblock->GetValue(PB_SEED_R, t, seed_r, ivalid);
    pblock->GetValue(PB_L_VAL, t, l_val, ivalid);
    pblock->GetValue(PB_W_TO, t, w_to, ivalid);
    pblock->GetValue(PB_R1_TO, t, r1_to, ivalid);
    pblock->GetValue(PB_R2_TO, t, r2_to, ivalid);
    pblock->GetValue(PB_RND_L, t, rnd_l, ivalid);
    pblock->GetValue(PB_RND_W, t, rnd_w, ivalid);
    pblock->GetValue(PB_RND_R1, t, rnd_r1, ivalid);
    pblock->GetValue(PB_RND_R2, t, rnd_r2, ivalid);
    pblock->GetValue(PB_BIAS, t, bias, ivalid);
  }

  // Each value gets its own stream seeded from the block, so the same seeds give the same shape at
  // every rebuild.
  Random rnd_length, rnd_width, rnd_rad1, rnd_rad2;
  rnd_length.srand(unsigned(seed_l));
  rnd_width.srand(unsigned(seed_w));
  rnd_rad1.srand(unsigned(seed_r));
  // Both radius streams use seed_r, so with both flags on, r1 and r2 take the same fraction r at
  // each knot.
  rnd_rad2.srand(unsigned(seed_r));
  rnd_length.rand();
  rnd_width.rand();
  rnd_rad1.rand();
  rnd_rad2.rand();

  Spline3D* sn = ashape.NewSpline(KTYPE_CORNER, KTYPE_BEZIER, PARM_UNIFORM);
  // E.g. length 100 and count 10 give step 10 and knots at x = 0, 10, ..., 100, 11 in all.
  float step = length / float(count);
  bool side = false;
  float half = width / 2.0f;
  float r1 = radius1, r2 = radius2;

  // Advances the step stream by one unused value before the loop.
  if (rnd_l) RandomRange(rnd_length, -l_val, l_val);

  // e runs from 1 at bias 0 to 10 at bias ±1; e.g. bias 0.5 gives e = 5.5.
  float e = 1.0f;
  if (bias > 0.0f) e = 9.0f * bias + 1.0f;
  if (bias < 0.0f) e = 9.0f * -bias + 1.0f;

  for (int i = 0; i <= count; ++i) {
    float x = step * float(i);
    if (rnd_l) {
      // l_val is a percentage of step: l_val 50 with step 10 gives a shift in (-5, 5].
      float j = RandomRange(rnd_length, -l_val, l_val) * step / 100.0f;
      x = x + j;
      if (x > length) x = length;
    }
    // u is the position as a fraction of length; a zero length keeps u at 0 instead of dividing.
    float u = length != 0.0f ? x / length : 0.0f;
    float f = u;
    // Positive bias crowds knots toward the end: u = 0.5 with e = 5.5 gives f = 1 - 0.5^5.5 ≈
    // 0.978. Negative bias uses u^e and crowds them toward the start.
    if (bias > 0.0f) f = 1.0f - powf(1.0f - u, e);
    if (bias < 0.0f) f = powf(fabsf(u), e);
    x = length * f;
    // With the flag on, each knot draws a new half-width from w_to/2 towards width/2; otherwise
    // half stays width/2.
    if (rnd_w) half = RandomRange(rnd_width, width / 2.0f, w_to / 2.0f);
    if (rnd_r1) r1 = RandomRange(rnd_rad1, radius1, r1_to);
    if (rnd_r2) r2 = RandomRange(rnd_rad2, radius2, r2_to);
    // g scales the handles by the same curve, so they shrink where the knots crowd; at bias 0 they
    // keep full length.
    float g = 1.0f;
    if (bias > 0.0f) g = 1.0f - f;
    if (bias < 0.0f) g = f;
    Point3 p, vec;
    // Knot 0 lies at y = -half and uses radius2; knots then alternate, so odd ones sit at +half
    // and use radius1.
    if (side) {
      p = Point3(x, half, 0.0f);
      vec = Point3(r1 * g, 0.0f, 0.0f);
    } else {
      p = Point3(x, -half, 0.0f);
      vec = Point3(r2 * g, 0.0f, 0.0f);
    }
    // Both handles lie along X, symmetric about p, so every knot is smooth, with its tangent
    // parallel to the axis.
    SplineKnot k(KTYPE_BEZIER, LTYPE_CURVE, p, p - vec, p + vec, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    sn->AddKnot(k, -1);
    side = !side;
  }
  sn->ComputeBezPoints();
}

}  // namespace lorim
