// Parameter blocks: typed, animatable values with ids and a version, and the
// load callback that converts blocks of older versions.
#include "host/sdk/HostSDK.h"

#include <cmath>
#include <vector>

namespace HostSDK {
namespace {

// Truncates toward zero within the int range: 2147483520 is the largest float below 2^31, so it
// and anything above become INT_MAX; -3.7 gives -3 and NaN gives 0.
int toInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return int(v);
}

// One parameter slot: f holds float values, i int and bool values, p Point3 and colour values; the
// fields a type does not use keep their zero start.
struct Param {
  ParamType type;
  BOOL animatable;
  DWORD id;
  float f = 0.0f;
  int i = 0;
  Point3 p;
};

class ParamBlock : public IParamBlock {
 public:
  // desc must hold count entries; every value starts at zero.
  ParamBlock(const ParamBlockDescID* desc, int count, DWORD version) : version_(version) {
    for (int k = 0; k < count; ++k) params_.push_back(Param{desc[k].type, desc[k].animatable, desc[k].id, 0.0f, 0, Point3()});
  }

  int NumParams() override { return int(params_.size()); }
  ParamType GetParameterType(int i) override { return ok(i) ? params_[std::size_t(i)].type : TYPE_FLOAT; }
  DWORD GetParamID(int i) override { return ok(i) ? params_[std::size_t(i)].id : DWORD(-1); }
  BOOL IsAnimatable(int i) override { return ok(i) ? params_[std::size_t(i)].animatable : FALSE; }
  DWORD GetVersion() override { return version_; }

  BOOL SetValue(int i, TimeValue, float v) override {
    if (!ok(i)) return FALSE;
    Param& p = params_[std::size_t(i)];
    switch (p.type) {
      case TYPE_FLOAT: p.f = v; break;
      case TYPE_INT:
      // Bool parameters share the int storage, so 2.9 is stored as 2, not as a normalised truth
      // value.
      case TYPE_BOOL: p.i = toInt(v); break;
      default: return FALSE;
    }
    return TRUE;
  }
  BOOL SetValue(int i, TimeValue, int v) override {
    if (!ok(i)) return FALSE;
    Param& p = params_[std::size_t(i)];
    switch (p.type) {
      case TYPE_FLOAT: p.f = float(v); break;
      case TYPE_INT:
      case TYPE_BOOL: p.i = v; break;
      default: return FALSE;
    }
    return TRUE;
  }
  BOOL SetValue(int i, TimeValue, Point3& v) override {
    if (!ok(i)) return FALSE;
    Param& p = params_[std::size_t(i)];
    // Point3 values go only into Point3 or colour slots; scalar slots refuse them and keep their
    // value.
    if (p.type != TYPE_POINT3 && p.type != TYPE_RGBA) return FALSE;
    p.p = v;
    return TRUE;
  }
  // Values are not keyed in the stand-in: each holds for all time, so the
  // interval is left as it is.
  BOOL GetValue(int i, TimeValue, float& v, Interval&) override {
    if (!ok(i)) return FALSE;
    const Param& p = params_[std::size_t(i)];
    switch (p.type) {
      case TYPE_FLOAT: v = p.f; break;
      case TYPE_INT:
      case TYPE_BOOL: v = float(p.i); break;
      default: return FALSE;
    }
    return TRUE;
  }
  BOOL GetValue(int i, TimeValue, int& v, Interval&) override {
    if (!ok(i)) return FALSE;
    const Param& p = params_[std::size_t(i)];
    switch (p.type) {
      // A float read as int is truncated, so 3.9 gives 3.
      case TYPE_FLOAT: v = toInt(p.f); break;
      case TYPE_INT:
      case TYPE_BOOL: v = p.i; break;
      default: return FALSE;
    }
    return TRUE;
  }
  BOOL GetValue(int i, TimeValue, Point3& v, Interval&) override {
    if (!ok(i)) return FALSE;
    const Param& p = params_[std::size_t(i)];
    if (p.type != TYPE_POINT3 && p.type != TYPE_RGBA) return FALSE;
    v = p.p;
    return TRUE;
  }

  ReferenceTarget* Clone(RemapDir& remap) override {
    // The new expression yields null when the host heap fails, because the class's operator new is
    // noexcept.
    auto* c = new ParamBlock(*this);
    if (!c) return nullptr;
    BaseClone(this, c, remap);
    return c;
  }

  // Copies the values of parameters with equal ids from another block.
  void CopyById(IParamBlock* from) {
    // Only fills the interval argument; this block's GetValue ignores it.
    Interval iv = FOREVER;
    for (int k = 0; k < from->NumParams(); ++k) {
      for (std::size_t j = 0; j < params_.size(); ++j) {
        // Every target slot with a matching id takes the value, so duplicate ids all receive it,
        // and a later source parameter with the same id overwrites an earlier one.
        if (params_[j].id != from->GetParamID(k)) continue;
        int i = int(j);
        // The value is read in the source's type and written through SetValue, which converts
        // between float and int; a mismatch such as Point3 into an int slot is refused and leaves
        // the slot at zero.
        switch (from->GetParameterType(k)) {
          case TYPE_FLOAT: { float v = 0; from->GetValue(k, 0, v, iv); SetValue(i, 0, v); break; }
          case TYPE_INT:
          case TYPE_BOOL: { int v = 0; from->GetValue(k, 0, v, iv); SetValue(i, 0, v); break; }
          default: { Point3 v; from->GetValue(k, 0, v, iv); SetValue(i, 0, v); break; }
        }
      }
    }
  }

 private:
  // The base starts fresh, so the clone has a reference count of zero until someone installs it.
  ParamBlock(const ParamBlock& o) : IParamBlock(), params_(o.params_), version_(o.version_) {}
  bool ok(int i) const { return i >= 0 && i < int(params_.size()); }
  std::vector<Param> params_;
  DWORD version_;
};

}  // namespace

IParamBlock* CreateParameterBlock(const ParamBlockDescID* desc, int count, DWORD version) {
  // A null description or a negative count gives null; a count of zero gives an empty block.
  if (!desc || count < 0) return nullptr;
  return new ParamBlock(desc, count, version);
}

const ParamVersionDesc* ParamBlockPLCB::OldVersion(DWORD version) const {
  // Linear search; a null table or an unknown version returns null.
  for (int k = 0; old_ && k < count_; ++k)
    if (old_[k].version == version) return &old_[k];
  return nullptr;
}

void ParamBlockPLCB::proc(ILoad*) {
  if (!target_ || !cur_) return;
  auto* pb = static_cast<IParamBlock*>(target_->GetReference(refNum_));
  // Returns when the reference is empty, already current, or of a version this callback does not
  // describe, leaving the loaded block as it is.
  if (!pb || pb->GetVersion() == cur_->version || !OldVersion(pb->GetVersion())) return;
  IParamBlock* fresh = CreateParameterBlock(cur_->desc, cur_->count, cur_->version);
  if (!fresh) return;
  // The cast holds because CreateParameterBlock only makes ParamBlock. With an old block of ids 0
  // and 1 and a current one of ids 0, 1, 2, the first two keep their loaded values and id 2 starts
  // at zero.
  static_cast<ParamBlock*>(fresh)->CopyById(pb);
  // Installing the fresh block releases the loaded one, which is deleted when this was its last
  // reference.
  target_->ReplaceReference(refNum_, fresh);
}

}  // namespace HostSDK
