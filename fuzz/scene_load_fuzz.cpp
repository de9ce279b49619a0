// The stand-in host's scene reader on arbitrary bytes, with objects loaded
// through a build of the plug-in: a scene is refused with a reason or loads
// an object that builds, saves, loads again and saves the same text and
// knots.  A difference ends the run as a crash would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/app/HostCore.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "scene_load_fuzz: %s\n", what);
  std::abort();
}

const wqhost::PluginLibrary& plugin() {
  static wqhost::PluginLibrary* lib = [] {
    auto* l = new wqhost::PluginLibrary;
    if (!l->open(WQ_PLUGIN_FILE)) fail(l->error().c_str());
    return l;
  }();
  return *lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string err;
  wqhost::SceneObject o = wqhost::LoadSceneText(text, plugin(), &err);
  if (!o) {
    if (err.empty()) fail("a refusal without a reason");
    return 0;
  }
  const std::string knots = wqhost::KnotsText(o.build());
  std::string saved;
  if (!wqhost::SceneText(o, saved, &err)) fail("a loaded object that cannot be saved");
  wqhost::SceneObject again = wqhost::LoadSceneText(saved, plugin(), &err);
  if (!again) fail("a saved scene that cannot be loaded");
  if (wqhost::KnotsText(again.build()) != knots) fail("other knots after a save");
  std::string savedAgain;
  if (!wqhost::SceneText(again, savedAgain, &err) || savedAgain != saved) fail("another scene after a save");
  wqhost::SceneObject clone = o.clone();
  if (!clone || wqhost::KnotsText(clone.build()) != knots) fail("a clone of other knots");
  return 0;
}
