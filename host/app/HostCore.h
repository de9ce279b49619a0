#pragma once
// The stand-in host: loads a plug-in build, drives creation by mouse or
// keyboard entry through the plug-in's own callbacks and rollups, saves and
// loads objects in a scene file of its own, and writes built shapes as knot
// text and SVG pictures.
#include "host/sdk/HostSDK.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace wqhost {

using namespace HostSDK;

// Host SDK version words of the releases this host accepts.
constexpr unsigned long kVersion2017 = 0x4A383000;
constexpr unsigned long kVersion2018 = 0x4E203200;
constexpr unsigned long kVersion2019 = 0x52083400;
int ReleaseOfVersion(unsigned long version);  // 0 when unknown

std::string ToUtf8(const wchar_t* s);

// One loaded plug-in library (dlopen), with its four entry points.
class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  // The library of the file at path (a name without a folder is a file of
  // the working folder, never one of the library search path), taken as the
  // bytes given.  Only a regular file is loaded: the file is opened without
  // waiting and checked, then loaded through that descriptor.
  // False, with error() telling why, when the file is not a regular one, the
  // library cannot be loaded, lacks an entry point, or gives a class count or
  // SDK version the host refuses.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  const wchar_t* description() const;
  int numberClasses() const;
  ClassDesc* classDesc(int i) const;
  unsigned long version() const;
  // The class descriptor of a class name (case-insensitive); null when none.
  ClassDesc* find(const std::string& className) const;
  ClassDesc* find(const Class_ID& id, SClass_ID super) const;

 private:
  // Closes the library and its file; the loader lock is held.
  void release();
  void* handle_ = nullptr;
  int fd_ = -1;                // the plug-in's file, opened and checked
  bool byDescriptor_ = false;  // loaded by the descriptor's name
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::string error_;
  const wchar_t* (*libDescription_)() = nullptr;
  int (*libNumberClasses_)() = nullptr;
  ClassDesc* (*libClassDesc_)(int) = nullptr;
  unsigned long (*libVersion_)() = nullptr;
};

// The command panel and the create mode of the host.
class HostInterface : public IObjParam {
 public:
  struct Rollup {
    HWND dialog;
    std::wstring title;
    DWORD flags;
  };
  void NonMouseCreate(Matrix3 tm) override;
  int AddRollupPage(HWND dialog, LPCWSTR title, DWORD flags) override;
  void DeleteRollupPage(HWND dialog) override;
  TimeValue GetTime() override { return time; }
  // The dialog of the open rollup with this title; null when none is open.
  HWND rollup(const std::wstring& title) const;
  const std::vector<Rollup>& rollups() const { return rollups_; }

  TimeValue time = 0;
  bool nonMouseCreated = false;
  Matrix3 nonMouseTM;
  int nonMouseCreates = 0;

 private:
  std::vector<Rollup> rollups_;
};

// A top view: screen x right and y down, world x right and y up, z = 0 on
// the construction plane; unitsPerPixel world units per pixel.
class Viewport : public ViewExp {
 public:
  Point3 SnapPoint(IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0) override;
  void SnapPreview(IPoint2& in, IPoint2& out, Matrix3* plane2d = nullptr, DWORD flags = 0) override;
  Point3 toWorld(const IPoint2& m) const;
  float unitsPerPixel = 0.1f;
  IPoint2 origin;  // screen position of the world origin
  int previews = 0;
  int snaps = 0;
};

struct MouseEvent {
  int msg;
  IPoint2 m;
};

// Mouse events of a press at a, a drag and a release at b.
std::vector<MouseEvent> DragEvents(IPoint2 a, IPoint2 b);
// Mouse events of clicks at the given points, with moves between them.
std::vector<MouseEvent> ClickEvents(const std::vector<IPoint2>& clicks);

// An object the host created or loaded, with its node transform.  Owns the
// object.
class SceneObject {
 public:
  SceneObject() = default;
  SceneObject(SimpleSpline* object, const Matrix3& tm) : object_(object), tm_(tm) {}
  ~SceneObject() { reset(); }
  SceneObject(SceneObject&& o) noexcept : object_(o.object_), tm_(o.tm_) { o.object_ = nullptr; }
  SceneObject& operator=(SceneObject&& o) noexcept;
  SceneObject(const SceneObject&) = delete;
  SceneObject& operator=(const SceneObject&) = delete;
  void reset();
  SimpleSpline* object() const { return object_; }
  SimpleSpline* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  const Matrix3& tm() const { return tm_; }
  // Builds the shape at time t and returns it.
  BezierShape& build(TimeValue t = 0);
  // A clone made through the host's reference system.
  SceneObject clone() const;

 private:
  SimpleSpline* object_ = nullptr;
  Matrix3 tm_;
};

struct CreateResult {
  SceneObject object;   // empty when the creation was aborted
  int result = CREATE_ABORT;  // CREATE_STOP when created
};

// Creation by mouse: a new object of the class, its rollups opened for
// creation, the events fed to its create callback until it stops or aborts
// (events that run out abort it), the rollups closed again.
CreateResult CreateByMouse(ClassDesc* cd, HostInterface& ip, ViewExp& vp, const std::vector<MouseEvent>& events);

// Creation by keyboard entry: the user types the values into the spinners of
// the "Keyboard Entry" rollup (spinner id, value) and presses "Create".
CreateResult CreateByKeyboard(ClassDesc* cd, HostInterface& ip,
                              const std::vector<std::pair<int, float>>& spinnerValues);

// ---- scene files of the stand-in host ----
// Writes the object with its node transform, its own chunks and its
// parameter blocks.  With legacyBlock set, reference 1 is written as a block
// of version legacyVersion holding only its first legacyCount parameters, as
// an older version of the plug-in wrote it.
struct LegacyBlock {
  DWORD version;
  int count;
};
bool SaveScene(const std::string& path, const SceneObject& object, std::string* error = nullptr,
               const LegacyBlock* legacy = nullptr);
// The object of a scene file, created by the plug-in's class descriptor and
// loaded with its load callbacks run; empty (with error) for a file that is
// not a valid scene or whose class the library lacks.  Each parameter block
// is read by its ids and must be one the object has (the ids, count, value
// types and animation flags of the block it holds in that reference, or of
// an older version one of its load callbacks converts), and every block the
// object holds must be there.
// Scene files are read line by line, the first line checked first; a file
// beyond kMaxSceneBytes is refused.
constexpr std::size_t kMaxSceneBytes = std::size_t(16) << 20;
SceneObject LoadScene(const std::string& path, const PluginLibrary& lib, std::string* error = nullptr);
SceneObject LoadSceneText(const std::string& text, const PluginLibrary& lib, std::string* error = nullptr);

// ---- output ----
// One line per knot: "knot <i> <type> <point> <in> <out>".
std::string KnotsText(const BezierShape& shape);
// Why a shape with its node transform cannot be written: empty when every
// knot, handle and transform number is finite, otherwise the first knot
// that is not (parameters that are finite themselves can overflow a float
// in the making).
std::string ShapeRefusal(const BezierShape& shape, const Matrix3& tm);
// An SVG picture of the shape (x right, y up), knots and handles marked;
// every number of it is finite for a shape ShapeRefusal passes.
std::string ShapeSvg(const BezierShape& shape, const std::string& title);
// Why the file at path (the bytes given, UTF-8 or not) may not be replaced
// by an output: empty when nothing is there or a regular file that is not
// write-protected (no write bit at all, or this process may not write it:
// the mode bits tell what the owner meant, so they hold for root too);
// "<path> is not a regular file", "<path> is write-protected" or "cannot
// reach <path>: <reason>" (the protection could not be told) otherwise.
std::string OutputRefusal(const std::string& path);
// Whether two output paths name one file: the same place however spelt
// (links of the folders on the way followed), or two names of one file.
bool NameSameFile(const std::string& a, const std::string& b);

// Replaces the files (path, text) as one set: every target is checked
// (OutputRefusal) before anything is written, the new contents are written
// to fresh temporaries beside their targets and checked to the close, and
// only then renamed over them, each keeping its old file's permissions.
// False, with error set, the old files kept and no temporary left, when a
// target is refused or a temporary cannot be written.
bool WriteFiles(const std::vector<std::pair<std::string, std::string>>& files, std::string* error = nullptr);
// The same for one file.
bool WriteFile(const std::string& path, const std::string& text, std::string* error = nullptr);

// The text of the scene file SaveScene writes; false, with error, when the
// object cannot be saved.
bool SceneText(const SceneObject& object, std::string& text, std::string* error = nullptr,
               const LegacyBlock* legacy = nullptr);

// Parameter names of Lorim's block, by index; -1 for an unknown name.
int LorimParamIndex(const std::string& name);
extern const char* const kLorimParamNames[17];

}  // namespace wqhost
