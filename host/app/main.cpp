// wq_host: the stand-in host program.  Loads a build of the shape plug-in and
// drives it as the host would.
//
//   wq_host info PLUGIN
//   wq_host build PLUGIN lorim (--keyboard X,Y,Z,LENGTH | --drag SX0,SY0,SX1,SY1)
//                 [--set NAME=VALUE]... [OUTPUT]...
//   wq_host build PLUGIN wqarc (--clicks SX0,SY0,SX1,SY1,SX2,SY2 | --keyboard X,Y,Z) [OUTPUT]...
//   wq_host load PLUGIN SCENE [OUTPUT]...
//
// OUTPUT: --knots FILE (knot text), --svg FILE (picture), --save FILE (scene),
// --save-v0 FILE (Lorim scene with a block of the older version 0),
// --clone-knots FILE (knot text of a clone of the object).
// Screen positions are pixels of a top view with 0.1 units per pixel, y down.
#include "host/app/HostCore.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace wqhost;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: wq_host info PLUGIN\n"
               "       wq_host build PLUGIN lorim (--keyboard X,Y,Z,LENGTH | --drag SX0,SY0,SX1,SY1) "
               "[--set NAME=VALUE]... [outputs]\n"
               "       wq_host build PLUGIN wqarc (--clicks SX0,SY0,SX1,SY1,SX2,SY2 | --keyboard X,Y,Z) [outputs]\n"
               "       wq_host load PLUGIN SCENE [outputs]\n"
               "outputs: --knots FILE --svg FILE --save FILE --save-v0 FILE --clone-knots FILE\n");
  return 2;
}

bool parseList(const std::string& s, std::vector<float>& out, std::size_t n) {
  out.clear();
  const char* p = s.data();
  const char* e = p + s.size();
  while (p < e) {
    float v = 0;
    auto r = std::from_chars(p, e, v);
    if (r.ec != std::errc()) return false;
    out.push_back(v);
    p = r.ptr;
    if (p < e) {
      if (*p != ',') return false;
      ++p;
    }
  }
  return out.size() == n;
}

std::string hexId(const Class_ID& id) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(0x%08lX, 0x%08lX)", id.PartA(), id.PartB());
  return buf;
}

int info(const PluginLibrary& lib) {
  std::printf("description: %s\n", ToUtf8(lib.description()).c_str());
  std::printf("version: 0x%08lX (host release %d)\n", lib.version(), ReleaseOfVersion(lib.version()));
  std::printf("classes: %d\n", lib.numberClasses());
  for (int i = 0; i < lib.numberClasses(); ++i) {
    ClassDesc* cd = lib.classDesc(i);
    if (!cd) {
      std::printf("class %d: none\n", i);
      continue;
    }
    std::string name = ToUtf8(cd->ClassName());
    std::string category = ToUtf8(cd->Category());
    std::printf("class %d: name \"%s\" category \"%s\" super class 0x%lX class id %s public %d\n", i, name.c_str(),
                category.c_str(), cd->SuperClassID(), hexId(cd->ClassID()).c_str(), cd->IsPublic());
  }
  return 0;
}

struct Outputs {
  std::string knots, svg, save, saveV0, cloneKnots;
};

int writeOutputs(SceneObject& obj, const Outputs& o, const std::string& title) {
  BezierShape& shape = obj.build(0);
  const Matrix3& tm = obj.tm();
  std::string text = "# " + title + "\ntm";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) text += ' ' + std::to_string(tm.GetRow(r)[c]);
  text += '\n' + KnotsText(shape);
  if (!o.knots.empty() && !WriteFile(o.knots, text)) {
    std::fprintf(stderr, "cannot write %s\n", o.knots.c_str());
    return 1;
  }
  if (o.knots.empty()) std::fputs(text.c_str(), stdout);
  if (!o.svg.empty() && !WriteFile(o.svg, ShapeSvg(shape, title))) {
    std::fprintf(stderr, "cannot write %s\n", o.svg.c_str());
    return 1;
  }
  std::string err;
  if (!o.save.empty() && !SaveScene(o.save, obj, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  if (!o.saveV0.empty()) {
    LegacyBlock v0{0, 5};
    if (!SaveScene(o.saveV0, obj, &err, &v0)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
  }
  if (!o.cloneKnots.empty()) {
    SceneObject c = obj.clone();
    if (!c) {
      std::fprintf(stderr, "the clone failed\n");
      return 1;
    }
    if (!WriteFile(o.cloneKnots, "# clone of " + title + '\n' + KnotsText(c.build(0)))) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  PluginLibrary lib;
  if (!lib.open(argv[2])) {
    std::fprintf(stderr, "%s: %s\n", argv[2], lib.error().c_str());
    return 1;
  }
  if (cmd == "info") return argc == 3 ? info(lib) : usage();

  Outputs out;
  std::string className, scene, keyboard, drag, clicks;
  std::vector<std::pair<std::string, float>> sets;
  int first = 3;
  if (cmd == "build") {
    if (argc < 4) return usage();
    className = argv[3];
    first = 4;
  } else if (cmd == "load") {
    if (argc < 4) return usage();
    scene = argv[3];
    first = 4;
  } else {
    return usage();
  }
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--knots") out.knots = v;
    else if (a == "--svg") out.svg = v;
    else if (a == "--save") out.save = v;
    else if (a == "--save-v0") out.saveV0 = v;
    else if (a == "--clone-knots") out.cloneKnots = v;
    else if (a == "--keyboard") keyboard = v;
    else if (a == "--drag") drag = v;
    else if (a == "--clicks") clicks = v;
    else if (a == "--set") {
      auto eq = v.find('=');
      float x = 0;
      if (eq == std::string::npos) return usage();
      auto r = std::from_chars(v.data() + eq + 1, v.data() + v.size(), x);
      if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return usage();
      sets.emplace_back(v.substr(0, eq), x);
    } else {
      return usage();
    }
  }

  std::string err;
  if (cmd == "load") {
    SceneObject obj = LoadScene(scene, lib, &err);
    if (!obj) {
      std::fprintf(stderr, "%s: %s\n", scene.c_str(), err.c_str());
      return 1;
    }
    WStr name;
    obj->GetClassName(name);
    return writeOutputs(obj, out, ToUtf8(name.data()) + " loaded from " + scene);
  }

  ClassDesc* cd = lib.find(className);
  if (!cd) {
    std::fprintf(stderr, "the plug-in has no class %s\n", className.c_str());
    return 1;
  }
  bool lorim = ToUtf8(cd->ClassName()) == "Lorim";
  HostInterface ip;
  Viewport vp;
  CreateResult created;
  std::vector<float> v;
  std::string how;
  if (!keyboard.empty()) {
    if (!parseList(keyboard, v, lorim ? 4 : 3)) return usage();
    std::vector<std::pair<int, float>> typed = {{3020, v[0]}, {3022, v[1]}, {3025, v[2]}};
    if (lorim) typed.emplace_back(1005, v[3]);
    created = CreateByKeyboard(cd, ip, typed);
    how = "keyboard entry " + keyboard;
  } else if (lorim && !drag.empty()) {
    if (!parseList(drag, v, 4)) return usage();
    created = CreateByMouse(cd, ip, vp, DragEvents(IPoint2(int(v[0]), int(v[1])), IPoint2(int(v[2]), int(v[3]))));
    how = "drag " + drag;
  } else if (!lorim && !clicks.empty()) {
    if (!parseList(clicks, v, 6)) return usage();
    created = CreateByMouse(cd, ip, vp,
                            ClickEvents({IPoint2(int(v[0]), int(v[1])), IPoint2(int(v[2]), int(v[3])),
                                         IPoint2(int(v[4]), int(v[5]))}));
    how = "clicks " + clicks;
  } else {
    return usage();
  }
  if (!created.object) {
    std::fprintf(stderr, "the creation was aborted\n");
    return 1;
  }
  for (const auto& s : sets) {
    int index = lorim ? LorimParamIndex(s.first) : -1;
    if (index < 0 || !created.object->pblock) {
      std::fprintf(stderr, "unknown parameter %s\n", s.first.c_str());
      return 1;
    }
    created.object->pblock->SetValue(index, 0, s.second);
  }
  return writeOutputs(created.object, out, ToUtf8(cd->ClassName()) + " by " + how);
}
