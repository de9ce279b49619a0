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
// PLUGIN is the plug-in's file (a bare name is a file of the working folder).
// Screen positions are pixels of a top view with 0.1 units per pixel, y down,
// within +-500000000.  Numbers are finite.  File names are the bytes given.
// Options with a wrong value, ways of creating given together, an option
// given twice, outputs naming one file and an output naming the plug-in or
// the scene exit with 2 and a message naming the option; outputs are written
// as one set, and a failed or refused one (write-protected, not a regular
// file) exits with 1, all the files that were there kept.  A shape whose
// knots are not finite writes nothing and exits with 1.
#include "host/app/HostCore.h"

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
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

// Screen positions, and the sums, differences and distances that the host
// and the plug-in take of two of them, fit an int.
constexpr double kMaxScreen = 500000000.0;

int badValue(const std::string& option, const std::string& value, const char* why) {
  std::fprintf(stderr, "wq_host: %s: %s %s\n", option.c_str(), value.c_str(), why);
  return 2;
}

enum class Number { Ok, NotFinite, OutOfRange };

// A finite number that is the whole of s and fits a float (every value
// ends up in a float or an int of the host): Ok; NotFinite for no number
// or one that is not finite; OutOfRange for a finite number beyond a float.
Number parseNumber(const std::string& s, double& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  auto r = std::from_chars(b, e, v);
  if (r.ptr != e || s.empty()) return Number::NotFinite;
  // Written as a number, but beyond what a double holds.
  if (r.ec == std::errc::result_out_of_range) return Number::OutOfRange;
  if (r.ec != std::errc() || !std::isfinite(v)) return Number::NotFinite;
  if (std::fabs(v) > std::numeric_limits<float>::max()) return Number::OutOfRange;
  return Number::Ok;
}

// The comma-separated items of s.
std::vector<std::string> items(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// n comma-separated finite numbers of the option; otherwise a message naming
// the option and the wrong value, and 2.
int parseList(const std::string& option, const std::string& s, std::size_t n, std::vector<double>& out,
              const char* what, const char* range = "is out of range") {
  const std::vector<std::string> t = items(s);
  if (t.size() != n) return badValue(option, s, what);
  out.clear();
  for (const std::string& item : t) {
    double v = 0;
    switch (parseNumber(item, v)) {
      case Number::Ok: break;
      case Number::NotFinite: return badValue(option, item, "is not a finite number");
      case Number::OutOfRange: return badValue(option, item, range);
    }
    out.push_back(v);
  }
  return 0;
}

// Screen positions: n numbers of pixels within +-kMaxScreen, whole pixels
// taken toward zero.
int parsePositions(const std::string& option, const std::string& s, std::size_t n, std::vector<IPoint2>& points) {
  std::vector<double> v;
  const char* beyond = "is beyond the screen (pixels within +-500000000)";
  if (int r = parseList(option, s, n, v, "is not a list of screen positions", beyond)) return r;
  const std::vector<std::string> t = items(s);
  points.clear();
  for (std::size_t i = 0; i < n; i += 2) {
    for (std::size_t k = i; k < i + 2; ++k)
      if (!(std::fabs(v[k]) <= kMaxScreen)) return badValue(option, t[k], beyond);
    points.emplace_back(int(v[i]), int(v[i + 1]));
  }
  return 0;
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

// The outputs asked for, by option, in the order given.
using Outputs = std::vector<std::pair<std::string, std::string>>;

int writeOutputs(SceneObject& obj, const Outputs& outputs, const std::string& title) {
  BezierShape& shape = obj.build(0);
  const Matrix3& tm = obj.tm();
  // Knots beyond a float (parameters that are finite but overflow in the
  // making) give no picture and no knot text that reads back: nothing is
  // written.
  if (std::string why = ShapeRefusal(shape, tm); !why.empty()) {
    std::fprintf(stderr, "wq_host: %s\n", why.c_str());
    return 1;
  }
  std::string knots = "# " + title + "\ntm";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) knots += ' ' + std::to_string(tm.GetRow(r)[c]);
  knots += '\n' + KnotsText(shape);
  std::string err;
  auto failed = [&err]() {
    std::fprintf(stderr, "wq_host: %s\n", err.c_str());
    return 1;
  };
  // Every output is made before any is written, and they are written as
  // one set: a refused or failed one leaves all the files as they were.
  std::vector<std::pair<std::string, std::string>> files;
  bool knotsFile = false;
  for (const auto& o : outputs) {
    std::string text;
    if (o.first == "--knots") {
      text = knots;
      knotsFile = true;
    } else if (o.first == "--svg") {
      text = ShapeSvg(shape, title);
    } else if (o.first == "--save") {
      if (!SceneText(obj, text, &err)) return failed();
    } else if (o.first == "--save-v0") {
      LegacyBlock v0{0, 5};
      if (!SceneText(obj, text, &err, &v0)) return failed();
    } else {
      SceneObject c = obj.clone();
      if (!c) {
        err = "the clone failed";
        return failed();
      }
      BezierShape& cloned = c.build(0);
      if (std::string why = ShapeRefusal(cloned, c.tm()); !why.empty()) {
        err = "the clone: " + why;
        return failed();
      }
      text = "# clone of " + title + '\n' + KnotsText(cloned);
    }
    files.emplace_back(o.second, std::move(text));
  }
  if (!WriteFiles(files, &err)) return failed();
  if (!knotsFile) std::fputs(knots.c_str(), stdout);
  if (std::fflush(stdout) != 0) {
    err = "cannot write the knots to the standard output";
    return failed();
  }
  return 0;
}

bool isOutput(const std::string& option) {
  return option == "--knots" || option == "--svg" || option == "--save" || option == "--save-v0" ||
         option == "--clone-knots";
}

int usageError(const std::string& text) {
  std::fprintf(stderr, "wq_host: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A write beyond the file size limit then fails with an error the host
  // reports, instead of ending the program half-way through a file.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  PluginLibrary lib;
  if (!lib.open(argv[2])) {
    std::fprintf(stderr, "%s: %s\n", argv[2], lib.error().c_str());
    return 1;
  }
  if (cmd == "info") return argc == 3 ? info(lib) : usage();

  Outputs out;
  std::string className, scene;
  std::map<std::string, std::string> creation;  // --keyboard, --drag, --clicks
  struct Set {
    std::string name, given;
    float value;
  };
  std::vector<Set> sets;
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
    if (isOutput(a)) {
      // Each output once, and each to a file of its own: one written over
      // another would be lost without a word.
      for (const auto& o : out) {
        if (o.first == a) return usageError(a + " is given twice");
        if (NameSameFile(o.second, v)) return usageError(o.first + " and " + a + " name the same file " + v);
      }
      // Nor over a file the run reads: the plug-in or the scene would be
      // lost to the output made from it.
      if (NameSameFile(argv[2], v)) return usageError(a + " and the plug-in name the same file " + v);
      if (!scene.empty() && NameSameFile(scene, v)) return usageError(a + " and the scene name the same file " + v);
      out.emplace_back(a, v);
    } else if (a == "--keyboard" || a == "--drag" || a == "--clicks") {
      if (cmd == "load") return usageError(a + " creates an object; load takes none");
      // The ways of creating an object are alternatives.
      if (!creation.empty()) {
        const std::string& other = creation.begin()->first;
        return usageError(other == a ? a + " is given twice" : other + " and " + a + " are alternatives");
      }
      creation[a] = v;
    } else if (a == "--set") {
      if (cmd == "load") return usageError("--set belongs to build; load takes the scene's values");
      auto eq = v.find('=');
      double x = 0;
      if (eq == std::string::npos) return badValue(a, v, "is not NAME=VALUE");
      switch (parseNumber(v.substr(eq + 1), x)) {
        case Number::Ok: break;
        case Number::NotFinite: return badValue(a, v, "has no finite number as its value");
        case Number::OutOfRange: return badValue(a, v, "is out of range");
      }
      sets.push_back({v.substr(0, eq), v, float(x)});
    } else {
      return usage();
    }
  }
  const std::string keyboard = creation.count("--keyboard") ? creation["--keyboard"] : std::string();
  const std::string drag = creation.count("--drag") ? creation["--drag"] : std::string();
  const std::string clicks = creation.count("--clicks") ? creation["--clicks"] : std::string();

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
    std::fprintf(stderr, "wq_host: the plug-in has no class %s\n", className.c_str());
    return 1;
  }
  bool lorim = ToUtf8(cd->ClassName()) == "Lorim";
  // Parameter names are checked before anything is created or written.
  for (const auto& s : sets)
    if (!lorim || LorimParamIndex(s.name) < 0)
      return badValue("--set", s.given, ("names no parameter of " + ToUtf8(cd->ClassName())).c_str());
  HostInterface ip;
  Viewport vp;
  CreateResult created;
  std::vector<double> v;
  std::vector<IPoint2> points;
  std::string how;
  if (!keyboard.empty()) {
    if (int r = parseList("--keyboard", keyboard, lorim ? 4 : 3, v, "is not a list of the typed values")) return r;
    std::vector<std::pair<int, float>> typed = {{3020, float(v[0])}, {3022, float(v[1])}, {3025, float(v[2])}};
    if (lorim) typed.emplace_back(1005, float(v[3]));
    created = CreateByKeyboard(cd, ip, typed);
    how = "keyboard entry " + keyboard;
  } else if (lorim && !drag.empty()) {
    if (int r = parsePositions("--drag", drag, 4, points)) return r;
    created = CreateByMouse(cd, ip, vp, DragEvents(points[0], points[1]));
    how = "drag " + drag;
  } else if (!lorim && !clicks.empty()) {
    if (int r = parsePositions("--clicks", clicks, 6, points)) return r;
    created = CreateByMouse(cd, ip, vp, ClickEvents(points));
    how = "clicks " + clicks;
  } else {
    return usage();
  }
  if (!created.object) {
    std::fprintf(stderr, "wq_host: the creation was aborted\n");
    return 1;
  }
  for (const auto& s : sets) {
    if (!created.object->pblock) {
      std::fprintf(stderr, "wq_host: the object has no parameters\n");
      return 1;
    }
    created.object->pblock->SetValue(LorimParamIndex(s.name), 0, s.value);
  }
  return writeOutputs(created.object, out, ToUtf8(cd->ClassName()) + " by " + how);
}
