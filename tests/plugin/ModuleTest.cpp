// The module's string lookup and entry routine, without a loader.
#include "plugin/Module.h"

#include <gtest/gtest.h>

#include <string>

using namespace Win32;

namespace {

// Stands for the module's load address.
HINSTANCE fakeModule() {
  static char tag;
  return reinterpret_cast<HINSTANCE>(&tag);
}

TEST(PluginModule, StringsAndEntryRoutine) {
  // Before the entry routine has run there is no module handle: "" and not null.
  ASSERT_NE(GetString(1), nullptr);
  EXPECT_STREQ(GetString(1), L"");

  RegisterModuleResources(fakeModule(), &lorimResources);
  int before = CommonControlsInitCount();
  EXPECT_EQ(DllMain(fakeModule(), DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(hInstance, fakeModule());
  EXPECT_EQ(CommonControlsInitCount(), before + 1);
  EXPECT_EQ(ActiveActivationContexts(), 0);
  EXPECT_EQ(OpenActivationContexts(), 0);

  struct Case {
    int id;
    const wchar_t* text;
  } cases[] = {{1, L"Lorim shape"}, {2, L"WQ Splines"}, {3, L"Lorim"},          {4, L"Parameters"},
               {5, L"Spin"},        {6, L"Lorim"},      {7, L"Creation Method"}, {8, L"Keyboard Entry"},
               {9, L"Length"},      {10, L"WQArc"},     {102, L"WQArc"}};
  for (const Case& c : cases) EXPECT_STREQ(GetString(c.id), c.text) << c.id;

  // A missing id gives "" rather than null.
  for (int id : {0, 11, 101, 103, -1, 100000}) {
    ASSERT_NE(GetString(id), nullptr) << id;
    EXPECT_STREQ(GetString(id), L"") << id;
  }

  // One shared buffer, holding the latest text.
  const wchar_t* a = GetString(1);
  const wchar_t* b = GetString(2);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, L"WQ Splines");

  // A second call, for any reason, stores the handle again and leaves the
  // common controls alone.
  hInstance = nullptr;
  EXPECT_EQ(DllMain(fakeModule(), DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(hInstance, fakeModule());
  EXPECT_EQ(CommonControlsInitCount(), before + 1);
  UnregisterModuleResources(fakeModule());
}

TEST(PluginModule, ResourcesHoldTheFourDialogs) {
  HINSTANCE m = fakeModule();
  RegisterModuleResources(m, &lorimResources);
  struct Dlg {
    int id, w, h;
    int controls[6];
  } dialogs[] = {
      {160, 108, 209, {1004, 1009, 1024, 1021, 1015, 1016}},
      {165, 108, 76, {3019, 3020, 3023, 1000, 1005, 3025}},
      {166, 108, 27, {1004, 1009, 1004, 1009, 1004, 1009}},
      {167, 108, 58, {3019, 3021, 3024, 3023, 3020, 3025}},
  };
  for (const Dlg& d : dialogs) {
    const DialogTemplate* t = FindDialogTemplate(m, MAKEINTRESOURCEW(d.id));
    ASSERT_NE(t, nullptr) << d.id;
    EXPECT_EQ(t->width, d.w);
    EXPECT_EQ(t->height, d.h);
    EXPECT_EQ(t->language, 1033);
    for (int id : d.controls) {
      bool found = false;
      for (int i = 0; i < t->controlCount; ++i) found = found || t->controls[i].id == id;
      EXPECT_TRUE(found) << d.id << " lacks " << id;
    }
  }
  EXPECT_EQ(FindDialogTemplate(m, MAKEINTRESOURCEW(161)), nullptr);
  EXPECT_EQ(lorimResources.manifestId, 2);
  EXPECT_NE(std::string(lorimResources.manifest).find("asInvoker"), std::string::npos);
  UnregisterModuleResources(m);
}

}  // namespace
