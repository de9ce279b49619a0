// The library's entry points and the class descriptors of its two shapes.
#include "plugin/Lorim.h"
#include "plugin/WQArc.h"

using namespace HostSDK;

// Describes Lorim to the host as a public shape class, under the same class ID that
// LorimObject::ClassID returns.
class LorimObjClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return new LorimObject(); }
  LPCWSTR ClassName() override { return GetString(IDS_CLASS_NAME); }
  SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(lorim::LORIM_CLASS_ID_A, 0); }
  LPCWSTR Category() override { return GetString(IDS_CATEGORY); }
  // Restores the statics that seed new objects; the values match their initialisers in Lorim.cpp.
  void ResetClassParams(BOOL) override {
    LorimObject::crtPos = Point3(0.0f, 0.0f, 0.0f);
    LorimObject::crtLength = 0.001f;
    LorimObject::defaultWidth = 0.1f;
    LorimObject::defaultCount = 10;
  }
};

class WQArcObjClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return new WQArc(); }
  LPCWSTR ClassName() override { return GetString(IDS_WQARC_CLASS_NAME); }
  SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(wqarc::WQARC_CLASS_ID_A, 0); }
  LPCWSTR Category() override { return GetString(IDS_CATEGORY); }
  // WQArc keeps only a keyboard-entry position as class state.
  void ResetClassParams(BOOL) override { WQArc::crtPos = Point3(0.0f, 0.0f, 0.0f); }
};

static LorimObjClassDesc theLorimObjClassDesc;
static WQArcObjClassDesc theWQArcObjClassDesc;

extern "C" {

const wchar_t* LibDescription() { return GetString(IDS_LIBDESCRIPTION); }

// Must equal the number of indices LibClassDesc answers.
int LibNumberClasses() { return 2; }

ClassDesc* LibClassDesc(int i) {
  switch (i) {
    case 0: return &theLorimObjClassDesc;
    case 1: return &theWQArcObjClassDesc;
    // Any other index gets null.
    default: return nullptr;
  }
}

unsigned long LibVersion() { return WQ_SDK_VERSION; }

}  // extern "C"
