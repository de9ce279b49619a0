// The host program as a user runs it: options and scene files that are not
// valid, outputs that cannot be written.  Every refusal names what is wrong
// and keeps the files that were there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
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
    // The output capture lies apart, so that the folder holds only what
    // the program leaves.
    t = (fs::temp_directory_path() / "wq_host_out_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    capture = t;
  }
  void TearDown() override {
    fs::remove_all(dir);
    fs::remove_all(capture);
  }

  std::string file(const std::string& name) const { return dir + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs wq_host with args; fileLimit > 0 limits the size of the files it
  // writes (the program then sees the write fail).
  // Runs in the folder cwd when one is given.
  // With a user id given, runs as that user (the test then runs as root).
  // env holds NAME=VALUE settings of the program's environment.
  Outcome run(const std::vector<std::string>& args, long fileLimit = 0, const std::string& cwd = std::string(),
              uid_t user = 0, const std::vector<std::string>& env = {}) {
    Outcome r;
    const std::string out = capture + "/stdout", err = capture + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      for (const std::string& e : env) {
        const std::size_t eq = e.find('=');
        if (eq == std::string::npos || setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1) != 0) _exit(126);
      }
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
      // A program that waits for good ends here instead of holding the test.
      alarm(120);
      // The captures are open already: the user need not reach them.
      if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(gid_t(user)) != 0 || setuid(user) != 0)) _exit(125);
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

  std::string dir, capture;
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
      {{"--drag", "0,0,1e39,0"}, "--drag: 1e39 is beyond the screen"},
      {{"--drag", "0,1e400,0,0"}, "--drag: 1e400 is beyond the screen"},
      {{"--keyboard", "0,0,0,-1e39"}, "--keyboard: -1e39 is out of range"},
      {{"--keyboard", "1e300,0,0,10"}, "--keyboard: 1e300 is out of range"},
      {{"--drag", "0,0,1"}, "--drag: 0,0,1 is not a list of screen positions"},
      {{"--drag", "0,,1,2"}, "--drag:  is not a finite number"},
      {{"--keyboard", "0,0,nan,10"}, "--keyboard: nan is not a finite number"},
      {{"--keyboard", "0,0,0"}, "--keyboard: 0,0,0 is not a list of the typed values"},
      // Parameter values.
      {{"--drag", "0,0,100,0", "--set", "length=nan"}, "--set: length=nan has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "width=inf"}, "--set: width=inf has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "radius1=nan"}, "--set: radius1=nan has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "count=0x10"}, "--set: count=0x10 has no finite number"},
      {{"--drag", "0,0,100,0", "--set", "count=1e39"}, "--set: count=1e39 is out of range"},
      {{"--drag", "0,0,100,0", "--set", "length=1e300"}, "--set: length=1e300 is out of range"},
      {{"--drag", "0,0,100,0", "--set", "bias=-1e400"}, "--set: bias=-1e400 is out of range"},
      {{"--drag", "0,0,100,0", "--set", "width=3.5e38"}, "--set: width=3.5e38 is out of range"},
      // Names of no parameter.
      {{"--drag", "0,0,100,0", "--set", "nosuch=1"}, "--set: nosuch=1 names no parameter of Lorim"},
      {{"--drag", "0,0,100,0", "--set", "LENGTH=1"}, "--set: LENGTH=1 names no parameter of Lorim"},
      {{"--drag", "0,0,100,0", "--set", "width=2", "--set", "=1"}, "--set: =1 names no parameter of Lorim"},
      // The ways of creating an object are alternatives; each option once.
      {{"--keyboard", "0,0,0,10", "--drag", "0,0,100,0"}, "--keyboard and --drag are alternatives"},
      {{"--drag", "0,0,100,0", "--keyboard", "0,0,0,10"}, "--drag and --keyboard are alternatives"},
      {{"--drag", "0,0,100,0", "--drag", "0,0,50,0"}, "--drag is given twice"},
      {{"--drag", "0,0,100,0", "--svg", file("a.svg"), "--svg", file("b.svg")}, "--svg is given twice"},
      {{"--drag", "0,0,100,0", "--set", "count"}, "--set: count is not NAME=VALUE"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = lorim;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 2) << c.named << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("wq_host: ") + c.named), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("usage"), std::string::npos) << r.err;
  }
  struct Other {
    std::vector<std::string> args;
    const char* named;
  } others[] = {
      {{"build", plugin, "wqarc", "--clicks", "0,0,100,0,50,-50", "--keyboard", "1,2,3"},
       "--clicks and --keyboard are alternatives"},
      {{"build", plugin, "wqarc", "--keyboard", "1,2,3", "--set", "length=1"}, "--set: length=1 names no parameter of WQArc"},
      {{"load", plugin, "scene", "--drag", "0,0,100,0"}, "--drag creates an object; load takes none"},
      {{"load", plugin, "scene", "--set", "length=1"}, "--set belongs to build"},
  };
  for (const Other& c : others) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 2) << c.named << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("wq_host: ") + c.named), std::string::npos) << r.err;
  }
  // Nothing was written by the refused runs.
  EXPECT_TRUE(entries().empty());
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
  const std::string head = "WQHOSTSCENE 1\nOBJECT 62F93DBE 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\n"
                           "REF 0 PBLOCK 0 3\nP 1 1 0 6\nP 1 0 1 1\nP 1 0 2 0\n";
  // Lorim's block with the length given.
  auto lorimBlock = [](const std::string& length) {
    std::string b = "REF 1 PBLOCK 1 17\nP 0 1 0 " + length + "\nP 0 1 1 2\nP 1 1 2 2\nP 0 1 3 1\nP 0 1 4 2\n";
    const int types[17] = {0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0};
    for (int i = 5; i < 17; ++i) b += "P " + std::to_string(types[i]) + " 1 " + std::to_string(i) + " 0\n";
    return b;
  };
  const std::string block = lorimBlock("10");
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"valid", head + block + "END\n", nullptr},
      {"a nan parameter", head + lorimBlock("nan") + "END\n", "bad parameter value"},
      {"an infinite parameter", head + lorimBlock("-inf") + "END\n", "bad parameter value"},
      {"a short block", head + "REF 1 PBLOCK 1 1\nP 0 1 0 10\nEND\n", "holds 1 parameters where version 1 has 17"},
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
  // Only regular files are read: an endless device, a pipe without a writer
  // (which would hold the program for good) and a folder are refused.
  ASSERT_EQ(mkfifo(file("pipe").c_str(), 0600), 0);
  fs::create_directory(file("folder"));
  for (const std::string& path : {std::string("/dev/zero"), file("pipe"), file("folder")}) {
    const Outcome r = run({"load", plugin, path});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(path + " is not a regular file"), std::string::npos) << r.err;
  }
  const Outcome r = run({"load", plugin, file("missing")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot read " + file("missing") + ": No such file"), std::string::npos) << r.err;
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

  // Several outputs are one set: when a later one cannot be written, an
  // earlier one that could keeps its old file too.
  ASSERT_LT(good["--knots"].size() + 1, good["--svg"].size());
  for (const auto& order : {std::vector<std::string>{"--knots", "--svg"}, std::vector<std::string>{"--svg", "--knots"}}) {
    writeAll(file("set.txt"), "old\n");
    writeAll(file("set.svg"), "old svg\n");
    std::vector<std::string> args = build;
    for (const std::string& o : order) args.insert(args.end(), {o, file(o == "--knots" ? "set.txt" : "set.svg")});
    const std::vector<std::string> was = entries();
    const Outcome r = run(args, long(good["--knots"].size() + 1));
    EXPECT_EQ(r.code, 1) << order[0];
    EXPECT_NE(r.err.find("cannot write " + file("set.svg")), std::string::npos) << r.err;
    EXPECT_EQ(readAll(file("set.txt")), "old\n") << order[0];
    EXPECT_EQ(readAll(file("set.svg")), "old svg\n") << order[0];
    EXPECT_EQ(entries(), was) << order[0];
    fs::remove(file("set.txt"));
    fs::remove(file("set.svg"));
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

// An output whose file is write-protected is refused with its reason
// before anything is written: the other outputs of the run are not written
// either.  Protection is judged by the mode bits, so it holds for root.
TEST_F(HostProgram, WriteProtectedOutputsAreRefusedBeforeAnythingIsWritten) {
  const std::vector<std::string> lorim = {"build", plugin, "lorim", "--keyboard", "0,0,0,10"};
  writeAll(file("scene"), "");
  ASSERT_EQ(run({"build", plugin, "wqarc", "--clicks", "0,0,100,0,50,-50", "--save", file("scene")}).code, 0);
  const std::vector<std::string> load = {"load", plugin, file("scene")};
  struct Case {
    std::vector<std::string> command;
    const char* option;
    mode_t mode;
    bool refused;
  } cases[] = {
      {lorim, "--knots", 0444, true},   {lorim, "--svg", 0400, true},        {lorim, "--save", 0000, true},
      {lorim, "--save-v0", 0555, true}, {lorim, "--clone-knots", 0440, true}, {load, "--save", 0444, true},
      {load, "--knots", 0004, true},    {lorim, "--knots", 0644, false},     {lorim, "--svg", 0200, false},
      {load, "--clone-knots", 0020, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.mode));
    const std::string target = file("target"), other = file("other.svg");
    writeAll(target, "old\n");
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    std::vector<std::string> args = c.command;
    // A second output before it, which a refusal must not write either.
    args.insert(args.end(), {"--svg", other, c.option, target});
    if (std::string(c.option) == "--svg") args[args.size() - 4] = "--knots";
    const std::vector<std::string> before = entries();
    const Outcome r = run(args);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    if (c.refused) {
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find("wq_host: " + target + " is write-protected"), std::string::npos) << r.err;
      EXPECT_EQ(entries(), before);
      EXPECT_EQ(readAll(target), "old\n");
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(readAll(target), "old\n");
      EXPECT_TRUE(fs::exists(other));
    }
    fs::remove(target);
    fs::remove(other);
  }
}

// As a user without root's rights, a file that user may not write is
// write-protected for it, even where the folder would let a rename replace
// it.
TEST_F(HostProgram, FilesOfOtherUsersAreNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const uid_t nobody = 65534;
  // The build tree may lie where that user cannot reach the program.
  if (run({"info", plugin}, 0, std::string(), nobody).code != 0) GTEST_SKIP() << "the user cannot run the program here";
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool refused;
  } cases[] = {
      {"root's, readable by all", 0, 0644, true},
      {"root's, writable by its group", 0, 0464, true},
      {"root's, writable by all", 0, 0666, false},
      {"the user's own", nobody, 0644, false},
      {"the user's own, protected", nobody, 0444, true},
  };
  // Names that are not UTF-8 are the same files to the check as to the
  // rename.
  std::vector<std::pair<const char*, Case>> runs;
  for (const char* name : {"target.txt", "r\xff", "caf\xe9.txt"})
    for (const Case& c : cases) runs.emplace_back(name, c);
  for (const auto& [name, c] : runs) {
    SCOPED_TRACE(std::string(c.what) + " " + name);
    const std::string target = file(name), other = file("other.svg");
    writeAll(target, "old\n");
    ASSERT_EQ(chown(target.c_str(), c.owner, gid_t(c.owner)), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    const std::vector<std::string> before = entries();
    const Outcome r = run({"build", plugin, "lorim", "--keyboard", "0,0,0,10", "--svg", other, "--knots", target}, 0,
                          std::string(), nobody);
    if (c.refused) {
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find("wq_host: " + target + " is write-protected"), std::string::npos) << r.err;
      EXPECT_EQ(readAll(target), "old\n");
      EXPECT_EQ(entries(), before);
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(readAll(target), "old\n");
    }
    fs::remove(target);
    fs::remove(other);
  }
}

// Two outputs that name one file, however spelt, are refused before
// anything is written.
TEST_F(HostProgram, OutputsNamingOneFileAreRefused) {
  fs::create_directories(file("sub/deeper"));
  fs::create_directory_symlink(file("sub"), file("via"));
  writeAll(file("sub/old.txt"), "old\n");
  ASSERT_EQ(link(file("sub/old.txt").c_str(), file("sub/second.txt").c_str()), 0);
  struct Case {
    std::string a, b;
  } cases[] = {
      {"new.txt", "./new.txt"},
      {"new.txt", "sub/../new.txt"},
      {"sub/new.txt", "sub/deeper/../new.txt"},
      {"sub/new.txt", "via/new.txt"},
      {"sub/new.txt", file("sub/new.txt")},
      {"sub//new.txt", "via/./new.txt"},
      {"sub/old.txt", "via/old.txt"},
      {"sub/old.txt", "sub/second.txt"},
  };
  const std::vector<std::string> before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " and " + c.b);
    const Outcome r = run({"build", plugin, "wqarc", "--keyboard", "1,2,3", "--knots", c.a, "--save", c.b}, 0, dir);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("wq_host: --knots and --save name the same file " + c.b), std::string::npos) << r.err;
    EXPECT_EQ(entries(), before);
    EXPECT_FALSE(fs::exists(file("sub/new.txt")));
    EXPECT_EQ(readAll(file("sub/old.txt")), "old\n");
  }
  // Files of the same name in other folders are other files.
  const Outcome r = run({"build", plugin, "wqarc", "--keyboard", "1,2,3", "--knots", "new.txt", "--svg", "sub/new.txt",
                         "--save", "sub/deeper/new.txt"},
                        0, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(file("new.txt")) && fs::exists(file("sub/new.txt")) && fs::exists(file("sub/deeper/new.txt")));
}

// A plug-in argument is a file: a bare name is the file of that name in the
// working folder, never a library of the search path.
TEST_F(HostProgram, PluginsAreLoadedFromTheNamedFile) {
  struct Case {
    const char* build;
    const char* name;  // the name it is copied to and given by
    const char* version;
  } cases[] = {
      {"2017d", "Lorim.dlo", "0x4A383000"},
      {"2018", "libm.so.6", "0x4E203200"},
      {"2019", "libc.so.6", "0x52083400"},
      {"2017", "plugin", "0x4A383000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::copy_file(std::string(WQ_PLUGIN_DIR) + "/" + c.build + "/Lorim.dlo", file(c.name));
    const Outcome r = run({"info", c.name}, 0, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("version: ") + c.version), std::string::npos) << r.out;
    fs::remove(file(c.name));
  }
  // A name that is no file of the working folder loads nothing, even where
  // the search path holds a library of that name.
  for (const char* name : {"libm.so.6", "libc.so.6", "Lorim.dlo"}) {
    const Outcome r = run({"info", name}, 0, dir);
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << name << ": " << r.err;
  }
}

// A WQArc scene whose points chunk is damaged, or holds numbers that are no
// points, is refused with the chunk named; nothing is written.
TEST_F(HostProgram, DamagedArcScenesAreRefused) {
  ASSERT_EQ(run({"build", plugin, "wqarc", "--clicks", "10,20,300,-40,150,-200", "--save", file("arc.scene")}).code, 0);
  const std::string scene = readAll(file("arc.scene"));
  const std::size_t at = scene.find("CHUNK 256 ");
  ASSERT_NE(at, std::string::npos);
  const std::size_t data = at + 10, end = scene.find('\n', data);
  ASSERT_EQ(end - data, 72u);
  auto edited = [&](std::size_t from, std::size_t count, const std::string& with) {
    std::string t = scene;
    t.replace(data + from, count, with);
    return t;
  };
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"the first byte removed", edited(0, 2, ""), "chunk 256 (35 bytes)"},
      {"the last byte removed", edited(70, 2, ""), "chunk 256 (35 bytes)"},
      {"a byte added", edited(72, 0, "00"), "chunk 256 (37 bytes)"},
      {"a nan start", edited(0, 8, "0000c07f"), "chunk 256 (36 bytes)"},
      {"an infinite middle", edited(32, 8, "0000807f"), "chunk 256 (36 bytes)"},
      {"a negative infinite end", edited(64, 8, "000080ff"), "chunk 256 (36 bytes)"},
      {"no points", edited(0, 72, "-"), "chunk 256 (0 bytes)"},
      {"another chunk", scene.substr(0, end + 1) + "CHUNK 300 00\n" + scene.substr(end + 1), "chunk 300 (1 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeAll(file("damaged.scene"), c.text);
    const std::vector<std::string> before = entries();
    const Outcome r = run({"load", plugin, file("damaged.scene"), "--save", file("saved.scene"), "--knots", file("k.txt")});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(entries(), before);
  }
  // The scene as saved loads its arc again.
  const Outcome r = run({"load", plugin, file("arc.scene"), "--save", file("saved.scene")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readAll(file("saved.scene")), scene);
}

// A picture the program wrote holds finite numbers only, and ImageMagick
// reads it at the size it declares.
void ExpectReadablePicture(const std::string& path) {
  const std::string svg = readAll(path);
  for (const char* bad : {"nan", "inf"}) EXPECT_EQ(svg.find(bad), std::string::npos) << svg.substr(0, 300);
  float w = 0, h = 0;
  ASSERT_EQ(std::sscanf(svg.c_str(), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%f\" height=\"%f\"", &w, &h), 2)
      << svg.substr(0, 200);
  EXPECT_TRUE(w > 0 && w < 1000 && h > 0 && h < 1000) << w << " " << h;
  FILE* p = popen(("identify -format '%w %h' '" + path + "' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  int iw = 0, ih = 0;
  ASSERT_TRUE(read && std::sscanf(line, "%d %d", &iw, &ih) == 2) << line;
  EXPECT_LE(std::abs(float(iw) - w), 1.0f) << line;
  EXPECT_LE(std::abs(float(ih) - h), 1.0f) << line;
}

// Every file name the program takes (plug-in, scene, outputs) is used as the
// bytes given, whatever the locale: names that are not UTF-8 are found,
// written and judged as the files they are.
TEST_F(HostProgram, FileNamesAreTheBytesGiven) {
  const std::vector<std::string> names = {"p\xff.txt", "\xc3(", "caf\xe9", "\xed\xa0\x80x", "\x80", "caf\xc3\xa9"};
  const char* const options[] = {"--knots", "--svg", "--save", "--save-v0", "--clone-knots"};
  int turn = 0;
  for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(locale) + " " + name);
      const std::vector<std::string> env = {locale};
      const std::string option = options[turn++ % 5];
      const std::vector<std::string> lorim = {"build", plugin, "lorim", "--keyboard", "2,1,0,60"};
      // A write-protected file of that name is refused and kept.
      writeAll(file(name), "orig\n");
      ASSERT_EQ(chmod(file(name).c_str(), 0444), 0);
      std::vector<std::string> args = lorim;
      args.insert(args.end(), {option, file(name)});
      Outcome r = run(args, 0, std::string(), 0, env);
      EXPECT_EQ(r.code, 1) << option << "\n" << r.err;
      EXPECT_NE(r.err.find(file(name) + " is write-protected"), std::string::npos) << r.err;
      EXPECT_EQ(readAll(file(name)), "orig\n");
      struct stat st;
      ASSERT_EQ(stat(file(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0444u);
      EXPECT_EQ(entries(), std::vector<std::string>{name});
      // One that may be written is replaced, keeping its mode; in a
      // relative name too.
      ASSERT_EQ(chmod(file(name).c_str(), 0640), 0);
      args = lorim;
      args.insert(args.end(), {option, name});
      r = run(args, 0, dir, 0, env);
      EXPECT_EQ(r.code, 0) << option << "\n" << r.err;
      EXPECT_NE(readAll(file(name)), "orig\n");
      ASSERT_EQ(stat(file(name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(entries(), std::vector<std::string>{name});
      fs::remove(file(name));
      // A plug-in and a scene of that name are read, and a new output of
      // that name is made under exactly those bytes.
      fs::copy_file(plugin, file(name + ".dlo"));
      r = run({"build", name + ".dlo", "wqarc", "--clicks", "0,0,100,0,50,-50", "--save", name + ".scene"}, 0, dir, 0,
              env);
      EXPECT_EQ(r.code, 0) << r.err;
      r = run({"load", name + ".dlo", name + ".scene", "--knots", name}, 0, dir, 0, env);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_NE(readAll(file(name)).find("knot 1 "), std::string::npos);
      std::vector<std::string> want = {name, name + ".dlo", name + ".scene"};
      std::sort(want.begin(), want.end());
      EXPECT_EQ(entries(), want);
      for (const std::string& f : want) fs::remove(file(f));
    }
  }
}

// An output may not name a file the run reads, by any path: the plug-in and
// the scene are kept, and nothing is written.
TEST_F(HostProgram, OutputsNamingAnInputAreRefused) {
  fs::copy_file(plugin, file("Lorim.dlo"));
  ASSERT_EQ(run({"build", "Lorim.dlo", "lorim", "--keyboard", "1,2,0,30", "--set", "count=7", "--save", "s.scene"}, 0,
                dir)
                .code,
            0);
  fs::create_directory(file("sub"));
  fs::create_directory_symlink(dir, file("sub/up"));
  ASSERT_EQ(link(file("s.scene").c_str(), file("hard.scene").c_str()), 0);
  ASSERT_EQ(link(file("Lorim.dlo").c_str(), file("hard.dlo").c_str()), 0);
  const std::string scene = readAll(file("s.scene")), lib = readAll(file("Lorim.dlo"));
  const std::string folderName = fs::path(dir).filename().string();
  const std::vector<std::string> load = {"load", "Lorim.dlo", "s.scene"};
  const std::vector<std::string> build = {"build", "Lorim.dlo", "wqarc", "--keyboard", "1,2,3"};
  struct Case {
    std::vector<std::string> command;
    const char* option;
    std::string target;
    const char* input;  // "scene" or "plug-in"
  } cases[] = {
      {load, "--knots", "s.scene", "scene"},
      {load, "--svg", "./s.scene", "scene"},
      {load, "--save-v0", "s.scene", "scene"},
      {load, "--save", file("s.scene"), "scene"},
      {load, "--clone-knots", "sub/up/s.scene", "scene"},
      {load, "--knots", "sub/../s.scene", "scene"},
      {load, "--svg", "../" + folderName + "/s.scene", "scene"},
      {load, "--save", "hard.scene", "scene"},
      {load, "--knots", "Lorim.dlo", "plug-in"},
      {load, "--save", "sub/up/Lorim.dlo", "plug-in"},
      {load, "--clone-knots", "hard.dlo", "plug-in"},
      {build, "--save", "Lorim.dlo", "plug-in"},
      {build, "--knots", "./sub/../Lorim.dlo", "plug-in"},
      {build, "--svg", file("hard.dlo"), "plug-in"},
  };
  const std::vector<std::string> before = entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.target);
    std::vector<std::string> args = c.command;
    // An output that could be written comes first: it is not written either.
    args.insert(args.end(), {"--knots", "new.txt", c.option, c.target});
    if (std::string(c.option) == "--knots") args[args.size() - 4] = "--svg";
    const Outcome r = run(args, 0, dir);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(std::string("wq_host: ") + c.option + " and the " + c.input + " name the same file " + c.target),
              std::string::npos)
        << r.err;
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(readAll(file("s.scene")), scene);
    EXPECT_EQ(readAll(file("Lorim.dlo")), lib);
  }
  // A file of the scene's name in another folder is another file.
  const Outcome r = run({"load", "Lorim.dlo", "s.scene", "--save", "sub/s.scene"}, 0, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readAll(file("sub/s.scene")), scene);
}

// Parameters that are finite but overflow a float in the making (knots or
// handles beyond the float range) are refused with the reason, and nothing
// is written; those that stay within it give pictures of finite numbers
// that ImageMagick reads at the size they declare.  On every build.
TEST_F(HostProgram, OverflowingShapesAreRefused) {
  const std::vector<std::string> outputs = {"--svg", "y.svg", "--knots", "k.txt", "--save", "s.scene"};
  using Sets = std::vector<std::string>;
  struct Case {
    Sets sets;
    bool refused;
  } cases[] = {
      {{"length=3e38", "radius1=3e38", "radius2=3e38", "count=1"}, true},
      {{"length=3.4e38", "radius1=1e38", "count=1"}, true},
      {{"length=-3.4e38", "radius2=1e38", "count=2"}, true},
      {{"length=3e38", "radius2=-1e38", "count=2"}, true},
      {{"length=1e38", "radius1=3.4e38", "count=3"}, true},
      {{"rnd_l=1", "l_val=3e38", "count=4"}, true},
      // An overflow forward is held at the length.
      {{"rnd_l=1", "l_val=-3.4e38", "seed_l=7", "count=2"}, false},
      {{"rnd_r1=1", "radius1=-3.4e38", "r1_to=3.4e38", "count=2"}, true},
      {{"rnd_r2=1", "radius2=3.4e38", "r2_to=-2000000000", "length=3.4e38", "count=2"}, true},
      {{"rnd_w=1", "width=3.4e38", "w_to=-3.4e38", "radius1=3.4e38", "length=1", "count=2"}, false},
      {{"width=3e38", "count=2"}, false},
      {{"width=-3.4e38", "length=3.4e38", "count=5"}, false},
      {{"rnd_w=1", "width=3.4e38", "w_to=-3.4e38", "seed_w=3", "count=9"}, false},
      {{"length=3.4e38", "radius1=3e37", "radius2=-3e37", "count=10", "bias=1"}, false},
      {{"bias=-1", "length=-3.4e38", "count=3"}, false},
  };
  for (const char* build : {"2017d", "2017", "2018", "2019"}) {
    const std::string lib = std::string(WQ_PLUGIN_DIR) + "/" + build + "/Lorim.dlo";
    for (const Case& c : cases) {
      std::string trace = build;
      for (const std::string& set : c.sets) trace += " " + set;
      SCOPED_TRACE(trace);
      for (const std::string& f : entries()) fs::remove(file(f));
      std::vector<std::string> args = {"build", lib, "lorim", "--keyboard", "0,0,0,100000000"};
      for (const std::string& set : c.sets) args.insert(args.end(), {"--set", set});
      args.insert(args.end(), outputs.begin(), outputs.end());
      const Outcome r = run(args, 0, dir);
      if (c.refused) {
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("is not finite: the parameters overflow"), std::string::npos) << r.err;
        EXPECT_TRUE(entries().empty());
        EXPECT_TRUE(r.out.empty());
        continue;
      }
      ASSERT_EQ(r.code, 0) << r.err;
      ExpectReadablePicture(file("y.svg"));
      const std::string knots = readAll(file("k.txt"));
      EXPECT_EQ(knots.find("nan"), std::string::npos) << knots;
      EXPECT_EQ(knots.find("inf"), std::string::npos) << knots;
    }
  }
}

// Arcs whose points lie at the float limits (no circle is found through
// such points: a straight spline) give pictures of finite numbers, though
// their extent is beyond a float.
TEST_F(HostProgram, ArcsAtTheFloatLimitsGiveFinitePictures) {
  const float m = std::numeric_limits<float>::max();
  auto hex = [](const std::vector<float>& v) {
    std::string out;
    static const char digits[] = "0123456789abcdef";
    for (float f : v) {
      unsigned char b[sizeof f];
      std::memcpy(b, &f, sizeof f);
      for (unsigned char c : b) out += {digits[c >> 4], digits[c & 15]};
    }
    return out;
  };
  // start, middle, end
  const std::vector<std::vector<float>> cases = {
      {m, 0, 0, 0, m, 0, -m, 0, 0},
      {m, m, 0, -m, m, 0, -m, -m, 0},
      {-m, 0, 0, 0, 0, 0, m, -m, 0},
      {2.4e38f, -1e38f, 0, m, 0, 0, 2.4e38f, 1e38f, 0},
      {m, -m, m, 0, 0, 0, m, m, -m},
  };
  for (const char* build : {"2017d", "2017", "2018", "2019"}) {
    const std::string lib = std::string(WQ_PLUGIN_DIR) + "/" + build + "/Lorim.dlo";
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(build) + " case " + std::to_string(i));
      const std::string scene = file("arc.scene");
      writeAll(scene, "WQHOSTSCENE 1\nOBJECT 62F93DBF 00000000 40\nTM 1 0 0 0 1 0 0 0 1 0 0 0\nCHUNK 256 " +
                          hex(cases[i]) +
                          "\nREF 0 PBLOCK 0 3\nP 1 1 0 6\nP 1 0 1 1\nP 1 0 2 0\nREF 1 PBLOCK 1 1\nP 1 1 0 0\nEND\n");
      const Outcome r = run({"load", lib, scene, "--svg", "y.svg", "--clone-knots", "c.txt"}, 0, dir);
      ASSERT_EQ(r.code, 0) << r.err;
      ExpectReadablePicture(file("y.svg"));
      for (const std::string& text : {r.out, readAll(file("c.txt"))}) {
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
      }
      for (const std::string& f : entries()) fs::remove(file(f));
    }
  }
}

// A plug-in is loaded only from a regular file: a pipe (which the loader's
// own open would wait on for good), a device or a folder is refused at once.
TEST_F(HostProgram, PluginsThatAreNotRegularFilesAreRefused) {
  ASSERT_EQ(mkfifo(file("fifo.dlo").c_str(), 0600), 0);
  fs::create_directory(file("folder.dlo"));
  ASSERT_EQ(run({"build", plugin, "lorim", "--keyboard", "0,0,0,10", "--save", file("s.scene")}).code, 0);
  for (const std::string& lib : {std::string("./fifo.dlo"), std::string("fifo.dlo"), file("fifo.dlo"),
                                 std::string("/dev/zero"), std::string("folder.dlo")}) {
    SCOPED_TRACE(lib);
    for (const auto& args : {std::vector<std::string>{"info", lib},
                             std::vector<std::string>{"build", lib, "wqarc", "--keyboard", "1,2,3"},
                             std::vector<std::string>{"load", lib, "s.scene", "--knots", "k.txt"}}) {
      const Outcome r = run(args, 0, dir);
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(file("k.txt")));
    }
  }
  // A link to a plug-in is the plug-in.
  fs::create_symlink(plugin, file("link.dlo"));
  const Outcome r = run({"info", "link.dlo"}, 0, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("classes: 2"), std::string::npos) << r.out;
}

}  // namespace
