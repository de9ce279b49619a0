#pragma once
// The process in a locale whose decimal separator is a comma (German, as a
// Qt application takes the user's), for tests that files are written and
// read whatever the caller's locale.  scripts/install-deps.sh makes it.
#include <clocale>
#include <string>

namespace wqtest {

class CommaLocale {
 public:
  CommaLocale() : m_before(std::setlocale(LC_ALL, nullptr)) {
    m_set = std::setlocale(LC_ALL, kName) != nullptr;
  }
  ~CommaLocale() { std::setlocale(LC_ALL, m_before.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // False when the system lacks the locale.
  bool isSet() const { return m_set; }

  static constexpr const char* kName = "de_DE.UTF-8";

 private:
  std::string m_before;
  bool m_set = false;
};

}  // namespace wqtest
