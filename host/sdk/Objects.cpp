// The host's heap, reference bookkeeping, procedural spline shapes, spline
// classes and script listener.
#include "host/sdk/HostSDK.h"

#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <map>

namespace HostSDK {

namespace {
// Count of upcoming host-heap allocations that return null; FailHostAllocations sets it and each
// failed call lowers it by one.
int failAllocations = 0;
// Blocks allocated and not yet freed; only a successful allocation raises it, so a null return
// leaves it unchanged.
long liveBlocks = 0;
ParamDimension theDefaultDim(DIM_DEFAULT);
ParamDimension theWorldDim(DIM_WORLD);
}  // namespace

ParamDimension* defaultDim = &theDefaultDim;
ParamDimension* stdWorldDim = &theWorldDim;

void* HostHeapOperators::operator new(std::size_t size) noexcept {
  if (failAllocations > 0) {
    --failAllocations;
    return nullptr;
  }
  // A zero-byte request is made as one byte, so each successful allocation yields a distinct
  // non-null block that is counted once and freed once.
  void* p = std::malloc(size ? size : 1);
  if (p) ++liveBlocks;
  return p;
}
void HostHeapOperators::operator delete(void* p) noexcept {
  if (!p) return;
  --liveBlocks;
  std::free(p);
}
// Negative counts are clamped to zero, which turns failure injection off.
void FailHostAllocations(int n) { failAllocations = n > 0 ? n : 0; }
long HostHeapLiveBlocks() { return liveBlocks; }

Animatable::~Animatable() = default;

RefResult ReferenceMaker::ReplaceReference(int which, ReferenceTarget* target) {
  if (which < 0 || which >= NumRefs()) return REF_FAIL;
  ReferenceTarget* old = GetReference(which);
  // Re-pointing at the current target does nothing, so its count is not raised and dropped, which
  // would delete it if this were its only reference.
  if (old == target) return REF_SUCCEED;
  // The new target is counted and installed before the old one is released, so the maker never
  // holds a pointer to a block that this release deletes.
  if (target) ++target->refCount_;
  SetReference(which, target);
  if (old && --old->refCount_ == 0) old->DeleteThis();
  return REF_SUCCEED;
}

RefResult ReferenceMaker::DeleteAllRefsFromMe() {
  for (int i = 0; i < NumRefs(); ++i) ReplaceReference(i, nullptr);
  return REF_SUCCEED;
}

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
  // An existing mapping wins, so a clone that CloneRef already registered for from is kept.
  if (from && to && !remap.FindMapping(from)) remap.AddEntry(from, to);
}

namespace {
class RemapDirImpl : public RemapDir {
 public:
  ReferenceTarget* CloneRef(ReferenceTarget* target) override {
    if (!target) return nullptr;
    // The lookup comes first so a target reached through several references is cloned once and
    // every reference gets the same clone.
    if (ReferenceTarget* done = FindMapping(target)) return done;
    ReferenceTarget* c = target->Clone(*this);
    if (c) AddEntry(target, c);
    return c;
  }
  void AddEntry(ReferenceTarget* from, ReferenceTarget* to) override { map_[from] = to; }
  ReferenceTarget* FindMapping(ReferenceTarget* from) override {
    auto it = map_.find(from);
    return it == map_.end() ? nullptr : it->second;
  }
  void DeleteThis() override { delete this; }

 private:
  std::map<ReferenceTarget*, ReferenceTarget*> map_;
};
}  // namespace

RemapDir* NewRemapDir() { return new RemapDirImpl; }

// ---- splines ----
int Spline3D::AddKnot(SplineKnot& k, int where) {
  bezValid_ = false;
  // Any index outside the current knots, including the count itself, appends.
  if (where < 0 || where >= int(knots_.size())) {
    knots_.push_back(k);
    return int(knots_.size()) - 1;
  }
  knots_.insert(knots_.begin() + where, k);
  return where;
}

void Spline3D::ComputeBezPoints() {
  bez_.clear();
  // Three entries per knot (in, point, out), so knot k sits at index 3k+1.
  bez_.reserve(3 * knots_.size());
  for (const SplineKnot& k : knots_) {
    bez_.push_back(k.InVec());
    bez_.push_back(k.Knot());
    bez_.push_back(k.OutVec());
  }
  bezValid_ = true;
}

Point3 Spline3D::InterpBezier3D(int seg, float u) const {
  int n = int(knots_.size());
  // An open spline of n knots has n-1 segments and a closed one n; any other segment number gives
  // the origin.
  if (n == 0 || seg < 0 || seg >= Segments()) return {};
  const SplineKnot& a = knots_[std::size_t(seg)];
  // The modulo joins the last knot back to knot 0, which only the final segment of a closed spline
  // reaches.
  const SplineKnot& b = knots_[std::size_t((seg + 1) % n)];
  Point3 p0 = a.Knot(), p1 = a.OutVec(), p2 = b.InVec(), p3 = b.Knot();
  float v = 1.0f - u;
  // Cubic Bernstein weights: at u = 0 the result is the first knot, at u = 1 the second, and at u
  // = 0.5 the weights are 1/8, 3/8, 3/8, 1/8.
  return p0 * (v * v * v) + p1 * (3.0f * v * v * u) + p2 * (3.0f * v * u * u) + p3 * (u * u * u);
}

BezierShape::BezierShape() = default;
BezierShape::~BezierShape() = default;

void BezierShape::NewShape() {
  // Each spline is emptied but keeps its vectors' capacity and is parked on the spare list for
  // NewSpline to hand out again.
  for (auto& s : splines_) {
    s->knots_.clear();
    s->bez_.clear();
    s->bezValid_ = false;
    s->closed_ = 0;
    spare_.push_back(std::move(s));
  }
  splines_.clear();
  selsUpdated = 0;
  cacheInvalidated = 0;
}

// The knot and parameter types are ignored; the most recently parked spare is reused before a new
// spline is allocated.
Spline3D* BezierShape::NewSpline(int, int, int) {
  if (spare_.empty()) {
    splines_.push_back(std::make_unique<Spline3D>());
  } else {
    splines_.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
  return splines_.back().get();
}

void BezierShape::UpdateSels() { ++selsUpdated; }
void BezierShape::InvalidateGeomCache() { ++cacheInvalidated; }

// ---- procedural spline shapes ----
namespace {
ParamBlockDescID interpDesc[] = {
    {TYPE_INT, nullptr, TRUE, 0},   // steps
    {TYPE_INT, nullptr, FALSE, 1},  // optimize
    {TYPE_INT, nullptr, FALSE, 2},  // adaptive
};
}  // namespace

SimpleSpline::SimpleSpline() { ivalid.SetEmpty(); }

// The object is still a SimpleSpline here, so the release loop sees its two references and
// releases both blocks.
SimpleSpline::~SimpleSpline() { DeleteAllRefsFromMe(); }

void SimpleSpline::ReadyInterpParameterBlock() {
  // When the host heap fails, reference 0 stays empty and ipblock stays null.
  IParamBlock* b = CreateParameterBlock(interpDesc, 3, 0);
  if (!b) return;
  // Defaults: steps 6, optimize on, adaptive off.
  b->SetValue(0, 0, 6);
  b->SetValue(1, 0, 1);
  b->SetValue(2, 0, 0);
  ReplaceReference(0, b);
}

void SimpleSpline::UpdateShape(TimeValue t) {
  // BuildShape runs only when t lies outside ivalid.
  if (!ivalid.InInterval(t)) BuildShape(t, shape);
}

void SimpleSpline::BeginEditParams(IObjParam*, ULONG, Animatable*) {}
void SimpleSpline::EndEditParams(IObjParam*, ULONG, Animatable*) {}

ReferenceTarget* SimpleSpline::GetReference(int i) {
  if (i == 0) return ipblock;
  if (i == 1) return pblock;
  return nullptr;
}

void SimpleSpline::SetReference(int i, ReferenceTarget* target) {
  if (i == 0) ipblock = static_cast<IParamBlock*>(target);
  if (i == 1) pblock = static_cast<IParamBlock*>(target);
  // Emptying the interval makes the next UpdateShape rebuild with the new block.
  ivalid.SetEmpty();
}

// ---- script listener ----
namespace {
class ListenerStream : public CharStream {
 public:
  void printf(LPCWSTR format, ...) override {
    if (!format) return;
    wchar_t buf[1024];
    va_list ap;
    va_start(ap, format);
    // vswprintf returns a negative value when the text does not fit in the buffer with its
    // terminator, and such a message appends nothing.
    int n = std::vswprintf(buf, sizeof buf / sizeof buf[0], format, ap);
    va_end(ap);
    if (n > 0) text.append(buf, std::size_t(n));
  }
  std::wstring text;
};
// thread_local gives every thread its own stream and text, so ListenerText and ClearListener touch
// only the caller's output.
thread_local ListenerStream listener;
}  // namespace

CharStream* ThreadLocalListenerStream() { return &listener; }
std::wstring ListenerText() { return listener.text; }
void ClearListener() { listener.text.clear(); }

}  // namespace HostSDK
