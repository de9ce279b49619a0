// The host program as a user runs it: options and scene files that are not
// valid, outputs that cannot be written.  Every refusal names what is wrong
// and keeps the files that were there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;  // exit code; 128 + signal when killed
  std::string out, err;
};

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

class HostProgram : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "wq_host_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string file(const std::string& name) const { return dir + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs wq_host with args; fileLimit > 0 limits the size of the files it
  // writes (the program then sees the write fail).
  Outcome run(const std::vector<std::string>& args, long fileLimit = 0) {
    Outcome r;
    const std::string out = file(".stdout"), err = file(".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      if (fileLimit > 0) {
        struct rlimit lim = {rlim_t(fileLimit), rlim_t(fileLimit)};
        // The output capture must not hit the limit itself.
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      std::vector<char*> argv;
      std::string program = WQ_HOST_PROGRAM;
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readAll(out);
    r.err = readAll(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  std::string dir;
  const std::string plugin = WQ_PLUGIN_FILE;
};

TEST_F(HostProgram, WrongValuesAreNamedAndRefused) {
  const std::vector<std::string> lorim = {"build", plugin, "lorim"};
  const std::vector<std::string> arc = {"build", plugin, "wqarc"};
  struct Case {
    std::vector<std::string> args;
    const char* named;  // what the message names
  } cases[] = {
      // Screen positions whose differences or midpoints overflowed an int.
      {{"--drag", "2147483000,2147483000,2147483600,2147483600"}, "--drag: 2147483000 is beyond the screen"},
      {{"--drag", "1e30,0,0,0"}, "--drag: 1e30 is beyond the screen"},
      {{"--drag", "0,0,500000001,0"}, "--drag: 500000001 is beyond the screen"},
      {{"--drag", "nan,0,0,0"}, "--drag: nan is not a finite number"},
      {{"--drag", "0,0,inf,0"}, "--drag: inf is not a finite number"},
      {{"--drag", "0,0,1e39,0"}, "--drag: 1e39 is not a finite number"},
      {{"--drag", "0,0,1"}, "--drag: 0,0,1 is not a list of screen positions"},
      {{"--drag", "0,,1,2"}, "--drag:  is not a finite number"},
      {{"--keyboard", "0,0,nan,10"}, "--keyboard: nan is not a finite number"},
      {{"--keyboard", "0,0,0"}, "--keyboard: 0,0,0 is not a list of the typed values"},
      // Parameter values.
      {{"--drag", "0,0,100,0", "--set", "length=nan"}, "--set: length=nan has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "width=inf"}, "--set: width=inf has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "radius1=nan"}, "--set: radius1=nan has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "count=0x10"}, "--set: count=0x10 has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "count=1e39"}, "--set: count=1e39 has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "count"}, "--set: count is not NAME=VALUE"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = lorim;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 2) << c.named << "\n" << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("usage"), std::string::npos) << r.err;
  }
  for (const char* clicks : {"0,0,2000000000,0,1000000000,1", "0,0,1,1,-500000001,0"}) {
    std::vector<std::string> args = arc;
    args.insert(args.end(), {"--clicks", clicks});
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 2) << clicks << "\n" << r.err;
    EXPECT_NE(r.err.find("--clicks: "), std::string::npos) << r.err;
  }

  // The edges of the screen are still positions; whole pixels of a fraction.
  std::vector<std::string> args = lorim;
  args.insert(args.end(), {"--drag", "-500000000,0,500000000,0.5", "--knots", file("edge.txt")});
  Outcome r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  args = arc;
  args.insert(args.end(), {"--clicks", "-500000000,-500000000,500000000,500000000,0,500000000"});
  r = run(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("knot 1 "), std::string::npos);
}

// Scene files that are not valid, however large or endless, are refused
// with a short message.
TEST_F(HostProgram, ScenesAreCheckedBeforeTheyAreRead) {
  const std::string head = "WQHOSTSCENE 1\nOBJECT 62F93DBE 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\n";
  const std::string block = "REF 1 PBLOCK 1 5\nP 0 1 0 10\nP 0 1 1 2\nP 1 1 2 2\nP 0 1 3 1\nP 0 1 4 2\n";
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"valid", head + block + "END\n", nullptr},
      {"a nan parameter", head + "REF 1 PBLOCK 1 1\nP 0 1 0 nan\nEND\n", "bad parameter value"},
      {"an infinite point", head + "REF 1 PBLOCK 1 1\nP 3 1 0 0 inf 0\nEND\n", "bad parameter value"},
      {"an empty block", head + "REF 1 PBLOCK 1 0\nEND\n", "bad block header"},
      {"a long stray line", head + std::string(20 << 20, 'x') + "\nEND\n", "larger than 16 MiB"},
      {"a long unknown line", head + std::string(100000, 'y') + "\nEND\n", "unknown line: yyyy"},
      {"too large", head + block + std::string(17 << 20, '\n') + "END\n", "larger than 16 MiB"},
      {"other bytes", std::string(20 << 20, 'z'), "not a scene file"},
  };
  for (const Case& c : cases) {
    writeAll(file("scene"), c.text);
    const Outcome r = run({"load", plugin, file("scene")});
    if (!c.message) {
      EXPECT_EQ(r.code, 0) << c.what << "\n" << r.err;
      continue;
    }
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.err.substr(0, 200);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err.substr(0, 200);
    EXPECT_LT(r.err.size(), 200u) << c.what;
  }
  // An endless device is no scene either.
  const Outcome r = run({"load", plugin, "/dev/zero"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("not a scene file"), std::string::npos) << r.err;
}

// Failed outputs exit with 1 and a message, the file that was there kept and
// no temporary left; only regular files are replaced.
TEST_F(HostProgram, FailedOutputsKeepTheOldFiles) {
  const std::vector<std::string> build = {"build", plugin, "lorim", "--drag", "0,0,300,100"};
  // A good output of each kind, to be kept.
  std::map<std::string, std::string> good;
  for (const char* option : {"--knots", "--svg", "--save", "--clone-knots"}) {
    std::vector<std::string> args = build;
    const std::string name = std::string("good") + (option + 2);
    args.insert(args.end(), {option, file(name)});
    const Outcome r = run(args);
    ASSERT_EQ(r.code, 0) << option << r.err;
    good[option] = readAll(file(name));
    ASSERT_GT(good[option].size(), 300u) << option;
  }
  const std::vector<std::string> before = entries();
  for (const auto& g : good) {
    const std::string name = std::string("good") + (g.first.c_str() + 2);
    std::vector<std::string> args = build;
    args.insert(args.end(), {g.first, file(name)});
    const Outcome r = run(args, 200);
    EXPECT_EQ(r.code, 1) << g.first;
    EXPECT_NE(r.err.find("cannot write " + file(name)), std::string::npos) << g.first << ": " << r.err;
    EXPECT_EQ(readAll(file(name)), g.second) << g.first;
    EXPECT_EQ(entries(), before) << g.first;
  }

  // Destinations that are not regular files.
  ASSERT_EQ(mkfifo(file("pipe").c_str(), 0600), 0);
  fs::create_directory(file("folder"));
  fs::create_symlink(file("goodknots"), file("link"));
  for (const char* target : {"pipe", "folder", "link"}) {
    for (const char* option : {"--knots", "--svg", "--save", "--clone-knots"}) {
      std::vector<std::string> args = build;
      args.insert(args.end(), {option, file(target)});
      const Outcome r = run(args);
      EXPECT_EQ(r.code, 1) << option << " " << target;
      EXPECT_NE(r.err.find(file(target) + " is not a regular file"), std::string::npos) << r.err;
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(file("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readAll(file("goodknots")), good["--knots"]);

  // A folder that does not exist.
  std::vector<std::string> args = build;
  args.insert(args.end(), {"--clone-knots", file("missing/clone.txt")});
  const Outcome r = run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot write " + file("missing/clone.txt")), std::string::npos) << r.err;
}

}  // namespace
