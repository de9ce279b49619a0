#include "host/app/HostCore.h"

#include "spline/RegularFile.h"

#include <QByteArray>

#include <dlfcn.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <mutex>
#include <sstream>

namespace wqhost {

int ReleaseOfVersion(unsigned long version) {
  switch (version) {
    case kVersion2017: return 2017;
    case kVersion2018: return 2018;
    case kVersion2019: return 2019;
    default: return 0;
  }
}

std::string ToUtf8(const wchar_t* s) {
  std::string r;
  if (!s) return r;
  for (; *s; ++s) {
    auto c = static_cast<std::uint32_t>(*s);
    if (c < 0x80) {
      r += char(c);
    } else if (c < 0x800) {
      r += char(0xC0 | (c >> 6));
      r += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      r += char(0xE0 | (c >> 12));
      r += char(0x80 | ((c >> 6) & 0x3F));
      r += char(0x80 | (c & 0x3F));
    } else {
      r += char(0xF0 | (c >> 18));
      r += char(0x80 | ((c >> 12) & 0x3F));
      r += char(0x80 | ((c >> 6) & 0x3F));
      r += char(0x80 | (c & 0x3F));
    }
  }
  return r;
}

// ---- plug-in library ----
PluginLibrary::~PluginLibrary() { close(); }

namespace {

// What dlerror says of a library loaded by another name, told of path.
std::string loadError(const std::string& loadedAs, const std::string& path) {
  const char* e = dlerror();
  std::string text = e ? e : "cannot load " + path;
  for (std::size_t at = 0; (at = text.find(loadedAs, at)) != std::string::npos; at += path.size())
    text.replace(at, loadedAs.size(), path);
  return text;
}

// Plug-ins are loaded by the names of their open descriptors
// (/proc/self/fd/N), and the loader knows a library by every name it was
// found under for as long as the library stays in memory (another part of
// the process may hold it).  Such a name must go on naming that file: the
// descriptor of a library that stayed is kept open, and the next open of
// that file loads it by the same name.
struct KeptFile {
  dev_t dev;
  ino_t ino;
  int fd;
};
std::mutex loaderLock;
std::vector<KeptFile> keptFiles;

std::string descriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

bool PluginLibrary::open(const std::string& path) {
  close();
  error_.clear();
  // A plug-in is named by its file: a name without a slash would go through
  // the library search path, and a library of that name elsewhere (or one
  // already loaded) would be taken in its place.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // Only a regular file is loaded: the loader's own open of a pipe would
  // wait for a writer that may never come.  The open does not wait, the kind
  // is asked of the opened file, and the library is loaded through that
  // descriptor, so a file put in its place in between is never the one
  // loaded.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error_ = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error_ = path + " is not a regular file";
    return false;
  }
  std::lock_guard<std::mutex> lock(loaderLock);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  for (const KeptFile& k : keptFiles) {
    if (k.dev == st.st_dev && k.ino == st.st_ino) {
      ::close(fd);
      fd = k.fd;
      break;
    }
  }
  fd_ = fd;
  std::string loadedAs = descriptorName(fd_);
  struct stat viaName;
  if (::stat(loadedAs.c_str(), &viaName) == 0 && viaName.st_dev == st.st_dev && viaName.st_ino == st.st_ino) {
    byDescriptor_ = true;
    handle_ = dlopen(loadedAs.c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    // Without /proc the file is loaded by its name, once more checked to be
    // the file opened: only a swap within the last moment goes unseen.
    loadedAs = file;
    if (::stat(file.c_str(), &viaName) == 0 && S_ISREG(viaName.st_mode) && viaName.st_dev == st.st_dev &&
        viaName.st_ino == st.st_ino)
      handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    else
      error_ = path + " changed while it was loaded";
  }
  if (!handle_) {
    if (error_.empty()) error_ = loadError(loadedAs, path);
    release();
    return false;
  }
  libDescription_ = reinterpret_cast<const wchar_t* (*)()>(dlsym(handle_, "LibDescription"));
  libNumberClasses_ = reinterpret_cast<int (*)()>(dlsym(handle_, "LibNumberClasses"));
  libClassDesc_ = reinterpret_cast<ClassDesc* (*)(int)>(dlsym(handle_, "LibClassDesc"));
  libVersion_ = reinterpret_cast<unsigned long (*)()>(dlsym(handle_, "LibVersion"));
  if (!libDescription_ || !libNumberClasses_ || !libClassDesc_ || !libVersion_) {
    error_ = path + " lacks an entry point of a plug-in";
  } else if (ReleaseOfVersion(libVersion_()) == 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "unknown SDK version 0x%08lX", libVersion_());
    error_ = buf;
  } else if (libNumberClasses_() < 0 || libNumberClasses_() > 1000) {
    error_ = "implausible class count";
  }
  if (!error_.empty()) {
    release();
    return false;
  }
  return true;
}

void PluginLibrary::close() {
  if (!handle_ && fd_ < 0) return;
  std::lock_guard<std::mutex> lock(loaderLock);
  release();
}

void PluginLibrary::release() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  libDescription_ = nullptr;
  libNumberClasses_ = nullptr;
  libClassDesc_ = nullptr;
  libVersion_ = nullptr;
  if (fd_ < 0) return;
  auto kept = std::find_if(keptFiles.begin(), keptFiles.end(), [this](const KeptFile& k) { return k.fd == fd_; });
  bool stayed = false;
  if (byDescriptor_) {
    if (void* again = dlopen(descriptorName(fd_).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
      dlclose(again);
      stayed = true;
    }
  }
  if (stayed) {
    if (kept == keptFiles.end()) keptFiles.push_back({dev_, ino_, fd_});
  } else {
    // Gone from memory: no name of the loader leads to this descriptor now.
    if (kept != keptFiles.end()) keptFiles.erase(kept);
    ::close(fd_);
  }
  fd_ = -1;
  byDescriptor_ = false;
}

const wchar_t* PluginLibrary::description() const { return libDescription_ ? libDescription_() : L""; }
int PluginLibrary::numberClasses() const { return libNumberClasses_ ? libNumberClasses_() : 0; }
ClassDesc* PluginLibrary::classDesc(int i) const { return libClassDesc_ ? libClassDesc_(i) : nullptr; }
unsigned long PluginLibrary::version() const { return libVersion_ ? libVersion_() : 0; }

ClassDesc* PluginLibrary::find(const std::string& className) const {
  auto lower = [](std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (int i = 0; i < numberClasses(); ++i) {
    ClassDesc* cd = classDesc(i);
    if (cd && lower(ToUtf8(cd->ClassName())) == lower(className)) return cd;
  }
  return nullptr;
}

ClassDesc* PluginLibrary::find(const Class_ID& id, SClass_ID super) const {
  for (int i = 0; i < numberClasses(); ++i) {
    ClassDesc* cd = classDesc(i);
    if (cd && cd->ClassID() == id && cd->SuperClassID() == super) return cd;
  }
  return nullptr;
}

// ---- interface and viewport ----
void HostInterface::NonMouseCreate(Matrix3 tm) {
  // The creation ends when the user's action has been handled, not inside it.
  nonMouseCreated = true;
  nonMouseTM = tm;
  ++nonMouseCreates;
}

int HostInterface::AddRollupPage(HWND dialog, LPCWSTR title, DWORD flags) {
  rollups_.push_back({dialog, title ? title : L"", flags});
  return int(rollups_.size()) - 1;
}

void HostInterface::DeleteRollupPage(HWND dialog) {
  rollups_.erase(std::remove_if(rollups_.begin(), rollups_.end(), [dialog](const Rollup& r) { return r.dialog == dialog; }),
                 rollups_.end());
}

HWND HostInterface::rollup(const std::wstring& title) const {
  for (const Rollup& r : rollups_)
    if (r.title == title) return r.dialog;
  return nullptr;
}

Point3 Viewport::toWorld(const IPoint2& m) const {
  // In 64 bits: two screen positions far apart have no int difference.
  const std::int64_t dx = std::int64_t(m.x) - origin.x, dy = std::int64_t(origin.y) - m.y;
  return Point3(float(dx) * unitsPerPixel, float(dy) * unitsPerPixel, 0.0f);
}

Point3 Viewport::SnapPoint(IPoint2& in, IPoint2& out, Matrix3*, DWORD) {
  ++snaps;
  out = in;
  return toWorld(in);
}

void Viewport::SnapPreview(IPoint2& in, IPoint2& out, Matrix3*, DWORD) {
  ++previews;
  out = in;
}

namespace {
// Halfway between two screen positions; the sum is taken in 64 bits.
IPoint2 midpoint(const IPoint2& a, const IPoint2& b) {
  return IPoint2(int((std::int64_t(a.x) + b.x) / 2), int((std::int64_t(a.y) + b.y) / 2));
}
}  // namespace

std::vector<MouseEvent> DragEvents(IPoint2 a, IPoint2 b) {
  IPoint2 mid = midpoint(a, b);
  return {{MOUSE_FREEMOVE, a}, {MOUSE_POINT, a}, {MOUSE_MOVE, mid}, {MOUSE_MOVE, b}, {MOUSE_POINT, b}};
}

std::vector<MouseEvent> ClickEvents(const std::vector<IPoint2>& clicks) {
  std::vector<MouseEvent> ev;
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    if (i == 0) {
      ev.push_back({MOUSE_FREEMOVE, clicks[0]});
    } else {
      ev.push_back({MOUSE_MOVE, midpoint(clicks[i - 1], clicks[i])});
    }
    ev.push_back({MOUSE_POINT, clicks[i]});
  }
  return ev;
}

// ---- scene objects ----
SceneObject& SceneObject::operator=(SceneObject&& o) noexcept {
  if (this != &o) {
    reset();
    object_ = o.object_;
    tm_ = o.tm_;
    o.object_ = nullptr;
  }
  return *this;
}

void SceneObject::reset() {
  if (object_) object_->DeleteThis();
  object_ = nullptr;
}

BezierShape& SceneObject::build(TimeValue t) {
  object_->BuildShape(t, object_->shape);
  return object_->shape;
}

SceneObject SceneObject::clone() const {
  if (!object_) return {};
  RemapDir* remap = NewRemapDir();
  ReferenceTarget* c = object_->Clone(*remap);
  remap->DeleteThis();
  return SceneObject(static_cast<SimpleSpline*>(c), tm_);
}

namespace {

SimpleSpline* beginCreation(ClassDesc* cd, HostInterface& ip) {
  if (!cd || cd->SuperClassID() != SHAPE_CLASS_ID) return nullptr;
  auto* obj = static_cast<SimpleSpline*>(cd->Create(FALSE));
  if (!obj) return nullptr;
  obj->SetAFlag(A_OBJ_CREATING);
  ip.nonMouseCreated = false;
  obj->BeginEditParams(&ip, BEGIN_EDIT_CREATE, nullptr);
  return obj;
}

CreateResult endCreation(SimpleSpline* obj, HostInterface& ip, int result, const Matrix3& tm) {
  obj->ClearAFlag(A_OBJ_CREATING);
  obj->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
  CreateResult r;
  r.result = result;
  if (result == CREATE_STOP)
    r.object = SceneObject(obj, tm);
  else
    obj->DeleteThis();
  return r;
}

}  // namespace

CreateResult CreateByMouse(ClassDesc* cd, HostInterface& ip, ViewExp& vp, const std::vector<MouseEvent>& events) {
  SimpleSpline* obj = beginCreation(cd, ip);
  if (!obj) return {};
  CreateMouseCallBack* cb = obj->GetCreateMouseCallBack();
  Matrix3 mat;
  int point = 0;
  int result = CREATE_ABORT;
  bool done = false;
  if (cb) {
    for (const MouseEvent& e : events) {
      int r = cb->proc(&vp, e.msg, point, 0, e.m, mat);
      if (r == CREATE_STOP || r == CREATE_ABORT) {
        result = r;
        done = true;
        break;
      }
      if (e.msg == MOUSE_POINT) ++point;
    }
    if (!done) cb->proc(&vp, MOUSE_ABORT, point, 0, IPoint2(), mat);
  }
  return endCreation(obj, ip, result, mat);
}

CreateResult CreateByKeyboard(ClassDesc* cd, HostInterface& ip,
                              const std::vector<std::pair<int, float>>& spinnerValues) {
  SimpleSpline* obj = beginCreation(cd, ip);
  if (!obj) return {};
  HWND typeIn = ip.rollup(L"Keyboard Entry");
  int result = CREATE_ABORT;
  if (typeIn) {
    for (const auto& sv : spinnerValues) UserSetSpinner(typeIn, sv.first, sv.second);
    UserClickButton(typeIn, 3023);
    if (ip.nonMouseCreated) result = CREATE_STOP;
  }
  return endCreation(obj, ip, result, ip.nonMouseTM);
}

// ---- scene files ----
namespace {

constexpr const char* kMagic = "WQHOSTSCENE";

std::string fmt(float v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

class SceneSave : public ISave {
 public:
  void BeginChunk(unsigned short id) override {
    chunks.push_back({id, {}});
    open = true;
  }
  void EndChunk() override { open = false; }
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) override {
    if (!open || (!buf && nbytes)) return IO_ERROR;
    const auto* b = static_cast<const unsigned char*>(buf);
    chunks.back().second.insert(chunks.back().second.end(), b, b + nbytes);
    if (nwrit) *nwrit = nbytes;
    return IO_OK;
  }
  std::vector<std::pair<unsigned short, std::vector<unsigned char>>> chunks;
  bool open = false;
};

class SceneLoad : public ILoad {
 public:
  IOResult OpenChunk() override {
    if (next >= chunks.size()) return IO_END;
    cur = int(next++);
    opened = cur;
    pos = 0;
    return IO_OK;
  }
  unsigned short CurChunkID() override { return cur < 0 ? 0 : chunks[std::size_t(cur)].first; }
  ULONG CurChunkLength() override { return cur < 0 ? 0 : ULONG(chunks[std::size_t(cur)].second.size()); }
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread) override {
    if (cur < 0 || !buf) return IO_ERROR;
    const auto& data = chunks[std::size_t(cur)].second;
    ULONG n = std::min<ULONG>(nbytes, ULONG(data.size() - pos));
    std::copy_n(data.begin() + long(pos), n, static_cast<unsigned char*>(buf));
    pos += n;
    if (nread) *nread = n;
    return n == nbytes ? IO_OK : IO_ERROR;
  }
  IOResult CloseChunk() override {
    cur = -1;
    return IO_OK;
  }
  void RegisterPostLoadCallback(PostLoadCallback* cb) override {
    if (cb) callbacks.push_back(cb);
  }
  ~SceneLoad() override {
    for (PostLoadCallback* cb : callbacks) cb->DeleteThis();
  }
  void runCallbacks() {
    std::stable_sort(callbacks.begin(), callbacks.end(),
                     [](PostLoadCallback* a, PostLoadCallback* b) { return a->Priority() < b->Priority(); });
    for (PostLoadCallback* cb : callbacks) cb->proc(this);
  }

  std::vector<std::pair<unsigned short, std::vector<unsigned char>>> chunks;
  std::size_t next = 0;
  int cur = -1;
  int opened = -1;  // the chunk opened last, for messages
  std::size_t pos = 0;
  std::vector<PostLoadCallback*> callbacks;
};

void writeBlock(std::ostringstream& out, int ref, IParamBlock* pb, const LegacyBlock* legacy) {
  int count = pb->NumParams();
  DWORD version = pb->GetVersion();
  if (legacy) {
    count = std::min(count, legacy->count);
    version = legacy->version;
  }
  out << "REF " << ref << " PBLOCK " << version << ' ' << count << '\n';
  Interval iv = FOREVER;
  for (int i = 0; i < count; ++i) {
    ParamType type = pb->GetParameterType(i);
    out << "P " << int(type) << ' ' << (pb->IsAnimatable(i) ? 1 : 0) << ' ' << pb->GetParamID(i) << ' ';
    if (type == TYPE_FLOAT) {
      float v = 0;
      pb->GetValue(i, 0, v, iv);
      out << fmt(v);
    } else if (type == TYPE_INT || type == TYPE_BOOL) {
      int v = 0;
      pb->GetValue(i, 0, v, iv);
      out << v;
    } else {
      Point3 v;
      pb->GetValue(i, 0, v, iv);
      out << fmt(v.x) << ' ' << fmt(v.y) << ' ' << fmt(v.z);
    }
    out << '\n';
  }
}

// Whitespace-separated tokens of one line.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> t;
  std::istringstream in(line);
  std::string s;
  while (in >> s) t.push_back(s);
  return t;
}

template <typename T>
bool parseNum(const std::string& s, T& v, int base = 10) {
  const char* b = s.data();
  const char* e = b + s.size();
  std::from_chars_result r;
  if constexpr (std::is_floating_point<T>::value)
    r = std::from_chars(b, e, v);
  else
    r = std::from_chars(b, e, v, base);
  return r.ec == std::errc() && r.ptr == e;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool SceneText(const SceneObject& object, std::string& text, std::string* error, const LegacyBlock* legacy) {
  auto fail = [error](const std::string& e) {
    if (error) *error = e;
    return false;
  };
  if (!object) return fail("no object");
  SimpleSpline* obj = object.object();
  SceneSave save;
  if (obj->Save(&save) != IO_OK) return fail("the object could not be saved");
  std::ostringstream out;
  Class_ID id = obj->ClassID();
  char buf[96];
  std::snprintf(buf, sizeof buf, "OBJECT %08lX %08lX %lX\n", id.PartA(), id.PartB(), obj->SuperClassID());
  out << kMagic << " 1\n" << buf << "TM";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) out << ' ' << fmt(object.tm().GetRow(r)[c]);
  out << '\n';
  for (const auto& ch : save.chunks) {
    out << "CHUNK " << ch.first << ' ';
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : ch.second) out << digits[b >> 4] << digits[b & 15];
    if (ch.second.empty()) out << '-';
    out << '\n';
  }
  for (int i = 0; i < obj->NumRefs(); ++i) {
    if (ReferenceTarget* r = obj->GetReference(i))
      writeBlock(out, i, static_cast<IParamBlock*>(r), i == 1 ? legacy : nullptr);
  }
  out << "END\n";
  text = out.str();
  return true;
}

bool SaveScene(const std::string& path, const SceneObject& object, std::string* error, const LegacyBlock* legacy) {
  std::string text;
  return SceneText(object, text, error, legacy) && WriteFile(path, text, error);
}

namespace {

// The lines of a scene, read as they come: the first line is checked before
// anything else is read, and no more than kMaxSceneBytes are ever read, so
// that neither a huge file nor an endless device is taken in whole.
class SceneLines {
 public:
  explicit SceneLines(std::istream& in) : in_(in) {}
  // False at the end of the input or on an error (error() then says which).
  bool next(std::string& line) {
    line.clear();
    if (!error_.empty()) return false;
    const std::size_t limit = first_ ? kMagicLine : kMaxSceneBytes;
    for (;;) {
      const int c = in_.get();
      if (c == std::char_traits<char>::eof()) {
        first_ = false;
        return !line.empty();
      }
      if (++read_ > kMaxSceneBytes) {
        error_ = "larger than " + std::to_string(kMaxSceneBytes >> 20) + " MiB";
        return false;
      }
      if (c == '\n') break;
      line += char(c);
      if (line.size() > limit) {
        // A first line this long is no scene header.
        if (first_) error_ = "not a scene file";
        else error_ = "larger than " + std::to_string(kMaxSceneBytes >> 20) + " MiB";
        return false;
      }
    }
    first_ = false;
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kMagicLine = 64;
  std::istream& in_;
  std::size_t read_ = 0;
  bool first_ = true;
  std::string error_;
};

// At most a short prefix of a line for a message.
std::string quoteLine(const std::string& line) {
  constexpr std::size_t kShown = 40;
  return line.size() <= kShown ? line : line.substr(0, kShown) + "...";
}

SceneObject parseScene(SceneLines& lines, const PluginLibrary& lib, std::string* error);

}  // namespace

SceneObject LoadScene(const std::string& path, const PluginLibrary& lib, std::string* error) {
  // Only a regular file is read: opening a pipe would wait for a writer
  // that may never come.  The open does not wait, and the kind is asked of
  // the opened file, so one swapped in between is refused too.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
    return {};
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = path + " is not a regular file";
    return {};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  __gnu_cxx::stdio_filebuf<char> buf(fd, std::ios::in | std::ios::binary);  // closes fd
  std::istream f(&buf);
  SceneLines lines(f);
  return parseScene(lines, lib, error);
}

SceneObject LoadSceneText(const std::string& text, const PluginLibrary& lib, std::string* error) {
  std::istringstream in(text);
  SceneLines lines(in);
  return parseScene(lines, lib, error);
}

namespace {

const char* typeName(ParamType type) {
  switch (type) {
    case TYPE_FLOAT: return "a float";
    case TYPE_INT: return "an int";
    case TYPE_RGBA: return "a colour";
    case TYPE_POINT3: return "a point";
    case TYPE_BOOL: return "a bool";
  }
  return "a value";
}

// The parameters a block of the version given must hold in reference ref
// of obj: those of the block the object holds there when the version is
// its own, or those of an older version a load callback of the object
// converts.  False when the object knows no block of that version.
bool blockLayout(SceneLoad& load, SimpleSpline* obj, int ref, DWORD version, std::vector<ParamBlockDescID>& layout) {
  layout.clear();
  auto* own = static_cast<IParamBlock*>(obj->GetReference(ref));
  if (own && own->GetVersion() == version) {
    for (int i = 0; i < own->NumParams(); ++i)
      layout.push_back({own->GetParameterType(i), nullptr, own->IsAnimatable(i), own->GetParamID(i)});
    return true;
  }
  for (PostLoadCallback* cb : load.callbacks) {
    auto* plcb = dynamic_cast<ParamBlockPLCB*>(cb);
    if (!plcb || plcb->Target() != obj || plcb->RefNum() != ref) continue;
    if (const ParamVersionDesc* old = plcb->OldVersion(version)) {
      if (!old->desc || old->count < 0) return false;
      layout.assign(old->desc, old->desc + old->count);
      return true;
    }
  }
  return false;
}

SceneObject parseScene(SceneLines& in, const PluginLibrary& lib, std::string* error) {
  std::string line;
  auto fail = [error, &in](const std::string& e) {
    if (error) *error = in.error().empty() ? e : in.error();
    return SceneObject();
  };
  struct Block {
    int ref = 0;
    DWORD version = 0;
    std::vector<ParamBlockDescID> desc;
    std::vector<std::vector<std::string>> values;
  };
  std::vector<std::string> t;
  if (!in.next(line) || tokens(line) != std::vector<std::string>{kMagic, "1"}) return fail("not a scene file");
  if (!in.next(line) || (t = tokens(line)).size() != 4 || t[0] != "OBJECT") return fail("no object");
  unsigned long a = 0, b = 0, super = 0;
  if (!parseNum(t[1], a, 16) || !parseNum(t[2], b, 16) || !parseNum(t[3], super, 16)) return fail("bad class id");
  if (!in.next(line) || (t = tokens(line)).size() != 13 || t[0] != "TM") return fail("no transform");
  Point3 rows[4];
  for (int i = 0; i < 12; ++i) {
    float v = 0;
    if (!parseNum(t[std::size_t(i + 1)], v) || !std::isfinite(v)) return fail("bad transform");
    rows[i / 3][i % 3] = v;
  }
  SceneLoad load;
  std::vector<Block> blocks;
  bool ended = false;
  while (!ended && in.next(line)) {
    t = tokens(line);
    if (t.empty()) continue;
    if (t[0] == "END" && t.size() == 1) {
      ended = true;
    } else if (t[0] == "CHUNK" && t.size() == 3) {
      unsigned short id = 0;
      if (!parseNum(t[1], id)) return fail("bad chunk id");
      std::vector<unsigned char> data;
      if (t[2] != "-") {
        if (t[2].size() % 2) return fail("bad chunk data");
        for (std::size_t i = 0; i < t[2].size(); i += 2) {
          int hi = hexValue(t[2][i]), lo = hexValue(t[2][i + 1]);
          if (hi < 0 || lo < 0) return fail("bad chunk data");
          data.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
      }
      load.chunks.emplace_back(id, std::move(data));
    } else if (t[0] == "REF" && t.size() == 5 && t[2] == "PBLOCK") {
      Block blk;
      int count = 0;
      // A block holds at least one parameter: the host cannot make an empty one.
      if (!parseNum(t[1], blk.ref) || !parseNum(t[3], blk.version) || !parseNum(t[4], count) || count < 1 ||
          count > 10000)
        return fail("bad block header");
      for (int i = 0; i < count; ++i) {
        if (!in.next(line) || (t = tokens(line)).size() < 5 || t[0] != "P") return fail("bad parameter");
        int type = 0, anim = 0;
        DWORD pid = 0;
        if (!parseNum(t[1], type) || type < TYPE_FLOAT || type > TYPE_BOOL || !parseNum(t[2], anim) ||
            !parseNum(t[3], pid))
          return fail("bad parameter");
        std::size_t want = (type == TYPE_POINT3 || type == TYPE_RGBA) ? 7 : 5;
        if (t.size() != want) return fail("bad parameter value");
        blk.desc.push_back({ParamType(type), nullptr, anim ? TRUE : FALSE, pid});
        blk.values.emplace_back(t.begin() + 4, t.end());
      }
      blocks.push_back(std::move(blk));
    } else {
      return fail("unknown line: " + quoteLine(line));
    }
  }
  if (!in.error().empty()) return fail(in.error());
  if (!ended) return fail("truncated scene");

  ClassDesc* cd = lib.find(Class_ID(a, b), super);
  if (!cd) return fail("the plug-in has no class of this object");
  auto* obj = static_cast<SimpleSpline*>(cd->Create(TRUE));
  if (!obj) return fail("the plug-in could not create the object");
  SceneObject result(obj, Matrix3(rows[0], rows[1], rows[2], rows[3]));
  // The object's chunks are its own data: one it cannot read, or one it
  // leaves unread, would be lost on the next save.
  if (obj->Load(&load) != IO_OK) {
    if (load.opened < 0) return fail("the object could not be loaded");
    const auto& ch = load.chunks[std::size_t(load.opened)];
    return fail("the object cannot read its chunk " + std::to_string(ch.first) + " (" +
                std::to_string(ch.second.size()) + " bytes)");
  }
  if (load.next < load.chunks.size())
    return fail("the object does not read its chunk " + std::to_string(load.chunks[load.next].first));
  // The blocks the object made for itself are the parameters it has: a
  // scene gives each of them, and nothing else.
  std::vector<IParamBlock*> held;
  for (int r = 0; r < obj->NumRefs(); ++r) held.push_back(static_cast<IParamBlock*>(obj->GetReference(r)));
  std::vector<int> refs;
  for (const Block& blk : blocks) {
    if (blk.ref < 0 || blk.ref >= obj->NumRefs()) return fail("bad reference index");
    const std::string which = "the block of reference " + std::to_string(blk.ref);
    if (!held[std::size_t(blk.ref)]) return fail(which + ": the object has no block there");
    // A second block of one reference would drop the first without a word.
    if (std::find(refs.begin(), refs.end(), blk.ref) != refs.end())
      return fail("two blocks of reference " + std::to_string(blk.ref));
    refs.push_back(blk.ref);
    std::vector<ParamBlockDescID> layout;
    if (!blockLayout(load, obj, blk.ref, blk.version, layout))
      return fail(which + " is of version " + std::to_string(blk.version) + ", which the object does not know");
    if (layout.size() != blk.desc.size())
      return fail(which + " holds " + std::to_string(blk.desc.size()) + " parameters where version " +
                  std::to_string(blk.version) + " has " + std::to_string(layout.size()));
    // Values are found by their ids, wherever the scene lists them, and
    // each must be of the kind the object declares.
    std::vector<std::size_t> from(layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
      const std::string param = which + ", parameter id " + std::to_string(layout[i].id);
      auto it = std::find_if(blk.desc.begin(), blk.desc.end(),
                             [&](const ParamBlockDescID& d) { return d.id == layout[i].id; });
      if (it == blk.desc.end()) return fail(param + ": missing");
      if (it->type != layout[i].type)
        return fail(param + ": " + typeName(it->type) + " where the object has " + typeName(layout[i].type));
      if (bool(it->animatable) != bool(layout[i].animatable)) return fail(param + ": animated otherwise");
      from[i] = std::size_t(it - blk.desc.begin());
    }
    IParamBlock* pb = CreateParameterBlock(layout.data(), int(layout.size()), blk.version);
    if (!pb) return fail("out of memory");
    for (std::size_t i = 0; i < layout.size(); ++i) {
      const auto& v = blk.values[from[i]];
      bool ok = true;
      // Numbers that are no geometry ("nan", "inf") are refused as the
      // transform's are.
      if (layout[i].type == TYPE_FLOAT) {
        float x = 0;
        ok = parseNum(v[0], x) && std::isfinite(x) && pb->SetValue(int(i), 0, x);
      } else if (layout[i].type == TYPE_INT || layout[i].type == TYPE_BOOL) {
        int x = 0;
        ok = parseNum(v[0], x) && pb->SetValue(int(i), 0, x);
      } else {
        Point3 p;
        ok = parseNum(v[0], p.x) && parseNum(v[1], p.y) && parseNum(v[2], p.z) && std::isfinite(p.x) &&
             std::isfinite(p.y) && std::isfinite(p.z) && pb->SetValue(int(i), 0, p);
      }
      if (!ok) {
        pb->DeleteThis();
        return fail("bad parameter value");
      }
    }
    obj->ReplaceReference(blk.ref, pb);
  }
  // An object loaded without one of its blocks would build from made-up
  // values as if they were the scene's.
  for (std::size_t r = 0; r < held.size(); ++r)
    if (held[r] && std::find(refs.begin(), refs.end(), int(r)) == refs.end())
      return fail("the scene has no block of reference " + std::to_string(r));
  load.runCallbacks();
  return result;
}

}  // namespace

// ---- output ----
std::string KnotsText(const BezierShape& shape) {
  std::ostringstream out;
  for (int s = 0; s < shape.SplineCount(); ++s) {
    const Spline3D* sp = shape.GetSpline(s);
    out << "spline " << s << " knots " << sp->KnotCount() << " closed " << sp->Closed() << '\n';
    for (int i = 0; i < sp->KnotCount(); ++i) {
      SplineKnot k = sp->GetKnot(i);
      out << "knot " << i << ' ' << k.Ktype();
      for (const Point3& p : {k.Knot(), k.InVec(), k.OutVec()}) out << ' ' << fmt(p.x) << ' ' << fmt(p.y) << ' ' << fmt(p.z);
      out << '\n';
    }
  }
  return out.str();
}

std::string ShapeRefusal(const BezierShape& shape, const Matrix3& tm) {
  auto finite = [](const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
  for (int r = 0; r < 4; ++r)
    if (!finite(tm.GetRow(r))) return "the object's transform is not finite";
  for (int s = 0; s < shape.SplineCount(); ++s) {
    const Spline3D* sp = shape.GetSpline(s);
    for (int i = 0; i < sp->KnotCount(); ++i) {
      const SplineKnot k = sp->GetKnot(i);
      if (!finite(k.Knot()) || !finite(k.InVec()) || !finite(k.OutVec()))
        return "knot " + std::to_string(i) + " of spline " + std::to_string(s) +
               " is not finite: the parameters overflow the shape's numbers";
    }
  }
  return std::string();
}

std::string ShapeSvg(const BezierShape& shape, const std::string& title) {
  // In double: the extent of knots near the float limits is beyond a float.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  auto grow = [&](const Point3& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    minX = std::min(minX, double(p.x));
    maxX = std::max(maxX, double(p.x));
    minY = std::min(minY, double(p.y));
    maxY = std::max(maxY, double(p.y));
  };
  for (int s = 0; s < shape.SplineCount(); ++s) {
    const Spline3D* sp = shape.GetSpline(s);
    for (int i = 0; i < sp->KnotCount(); ++i) {
      SplineKnot k = sp->GetKnot(i);
      grow(k.Knot());
      grow(k.InVec());
      grow(k.OutVec());
    }
  }
  if (minX > maxX) minX = maxX = minY = maxY = 0.0;
  const double w = std::max(maxX - minX, 1e-3), h = std::max(maxY - minY, 1e-3);
  const double size = std::max(w, h);
  const double margin = size * 0.08;
  const double scale = 480.0 / (size + 2 * margin);
  // The picture's own numbers lie within its 480 units and more: floats.
  const float W = float((w + 2 * margin) * scale), H = float((h + 2 * margin) * scale + 24.0);
  auto X = [&](float x) { return fmt(float((double(x) - minX + margin) * scale)); };
  auto Y = [&](float y) { return fmt(float((maxY - double(y) + margin) * scale + 24.0)); };
  std::string esc;
  for (char c : title) {
    if (c == '<') esc += "&lt;";
    else if (c == '>') esc += "&gt;";
    else if (c == '&') esc += "&amp;";
    else esc += c;
  }
  std::ostringstream out;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << fmt(W) << "\" height=\"" << fmt(H)
      << "\" viewBox=\"0 0 " << fmt(W) << ' ' << fmt(H) << "\">\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out << "<text x=\"8\" y=\"17\" font-family=\"sans-serif\" font-size=\"13\">" << esc << "</text>\n";
  for (int s = 0; s < shape.SplineCount(); ++s) {
    const Spline3D* sp = shape.GetSpline(s);
    int n = sp->KnotCount();
    if (n == 0) continue;
    out << "<path fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\" d=\"M" << X(sp->GetKnot(0).Knot().x) << ','
        << Y(sp->GetKnot(0).Knot().y);
    for (int i = 0; i < sp->Segments(); ++i) {
      SplineKnot a = sp->GetKnot(i), b = sp->GetKnot((i + 1) % n);
      out << " C" << X(a.OutVec().x) << ',' << Y(a.OutVec().y) << ' ' << X(b.InVec().x) << ',' << Y(b.InVec().y) << ' '
          << X(b.Knot().x) << ',' << Y(b.Knot().y);
    }
    if (sp->Closed()) out << " Z";
    out << "\"/>\n";
    for (int i = 0; i < n; ++i) {
      SplineKnot k = sp->GetKnot(i);
      out << "<path stroke=\"#999\" stroke-width=\"1\" d=\"M" << X(k.InVec().x) << ',' << Y(k.InVec().y) << " L"
          << X(k.OutVec().x) << ',' << Y(k.OutVec().y) << "\"/>";
      out << "<circle cx=\"" << X(k.Knot().x) << "\" cy=\"" << Y(k.Knot().y)
          << "\" r=\"3\" fill=\"#d04020\"/>\n";
    }
  }
  out << "</svg>\n";
  return out.str();
}

std::string OutputRefusal(const std::string& path) {
  if (path.empty()) return "no file name";
  // Only a regular file is replaced: a rename over a device, a folder or a
  // link would put a plain file in its place.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? std::string() : "cannot reach " + path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  // The rename would replace a file its owner protected, and the new file
  // would carry the protection on as if it were the one protected.
  // Judged on the bytes given, which need not be UTF-8: a decoded and
  // encoded again name could lead to no file, or to another one.
  int undecided = 0;
  if (wq::isWriteProtected(QByteArray(path.data(), int(path.size())), &undecided))
    return undecided ? "cannot reach " + path + ": " + std::strerror(undecided) : path + " is write-protected";
  return std::string();
}

namespace {

// The place path names, however spelt: its folder's real path (links
// followed) and its last name, or the plain absolute path when its folder
// cannot be resolved.
std::string placeOf(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) return path;
  const fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return p.lexically_normal().string();
  return (folder / p.filename()).lexically_normal().string();
}

}  // namespace

bool NameSameFile(const std::string& a, const std::string& b) {
  if (placeOf(a) == placeOf(b)) return true;
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// A new temporary beside path holding text, checked to the close, with the
// permissions of the file it is to replace (or those a new file gets).
bool writeTemporary(const std::string& path, const std::string& text, std::string& tmp, std::string& error) {
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    tmp.clear();
    return false;
  }
  auto abandon = [&](int err) {
    ::close(fd);
    error = "cannot write " + path + ": " + std::strerror(err);
    return false;
  };
  mode_t mode = exists ? (st.st_mode & 07777) : mode_t(0666);
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  if (fchmod(fd, mode) != 0) return abandon(errno);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(n < 0 ? errno : ENOSPC);
    p += n;
    left -= std::size_t(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) return abandon(errno);
  if (::close(fd) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool WriteFiles(const std::vector<std::pair<std::string, std::string>>& files, std::string* error) {
  std::vector<std::string> temporaries;
  auto fail = [&](const std::string& e) {
    for (const std::string& t : temporaries) ::unlink(t.c_str());
    if (error) *error = e;
    return false;
  };
  for (const auto& f : files)
    if (std::string why = OutputRefusal(f.first); !why.empty()) return fail(why);
  // Every new content is complete on the disk before the first old file
  // goes: a failure up to here leaves all the old files.
  for (const auto& f : files) {
    std::string tmp, why;
    const bool ok = writeTemporary(f.first, f.second, tmp, why);
    if (!tmp.empty()) temporaries.push_back(tmp);
    if (!ok) return fail(why);
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (std::rename(temporaries[i].c_str(), files[i].first.c_str()) != 0) {
      const int err = errno;
      temporaries.erase(temporaries.begin(), temporaries.begin() + long(i));
      return fail("cannot replace " + files[i].first + ": " + std::strerror(err));
    }
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
  return WriteFiles({{path, text}}, error);
}

const char* const kLorimParamNames[17] = {"length", "width",  "count",  "radius1", "radius2", "rnd_l",
                                          "seed_l", "l_val",  "w_to",   "rnd_w",   "seed_w",  "seed_r",
                                          "rnd_r1", "rnd_r2", "r1_to",  "r2_to",   "bias"};

int LorimParamIndex(const std::string& name) {
  for (int i = 0; i < 17; ++i)
    if (name == kLorimParamNames[i]) return i;
  return -1;
}

}  // namespace wqhost
