#pragma once
// A scratch folder for fuzz targets whose readers take files: made under
// /tmp on first use, emptied and removed when the process exits.  Plain
// arrays and an atexit hook, so the clean-up never sees a destroyed object.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace fuzzscratch {

inline char* folderBuffer() {
  static char folder[96] = {};
  return folder;
}

inline void removeFolder() {
  const char* folder = folderBuffer();
  if (DIR* d = opendir(folder)) {
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const std::string file = std::string(folder) + "/" + e->d_name;
      std::remove(file.c_str());
    }
    closedir(d);
  }
  rmdir(folder);
}

// The folder, "/tmp/<name>_XXXXXX", made on the first call.
inline const char* folder(const char* name) {
  static const bool made = [name] {
    std::snprintf(folderBuffer(), 96, "/tmp/%s_XXXXXX", name);
    if (!mkdtemp(folderBuffer())) std::abort();
    std::atexit(removeFolder);
    return true;
  }();
  (void)made;
  return folderBuffer();
}

// The path of a file in the folder.
inline std::string path(const char* name, const char* file) { return std::string(folder(name)) + "/" + file; }

// Replaces the file with the bytes; false when it cannot be written.
inline bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace fuzzscratch
