/*
 * Reads the option forms, durations and library location that both hosts share, each function on
 * its own with no state kept between calls. take_option recognises a named option whether its
 * value is joined by "=" or follows as the next argument. seconds_of accepts only a whole positive
 * finite number. default_plugin_path finds the library from the running program's real location.
 */
#include "host/core/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace host {

bool take_option(int argc, char** argv, int* i, std::initializer_list<const char*> names,
                 std::string* name, std::string* value, std::string* error) {
  const std::string arg = argv[*i];
  std::string given = arg;
  bool has_value = false;
  const std::size_t equals = arg.find('=');
  // Only an argument starting with "--" is split at "=": "--plugin=/a/b" gives name "--plugin" and
  // value "/a/b", while "-p=x" stays whole and matches a name only if that name is "-p=x".
  if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
    given = arg.substr(0, equals);
    *value = arg.substr(equals + 1);
    has_value = true;
  }
  bool known = false;
  for (const char* option : names) {
    known = known || given == option;
  }
  if (!known) {
    return false;
  }
  *name = given;
  if (!has_value) {
    // A known option given last returns true with *error set and *i unmoved, so the caller reports
    // a missing value rather than an unknown argument.
    if (*i + 1 >= argc) {
      *error = "option " + given + " needs a value";
      return true;
    }
    *value = argv[++*i];
  }
  return true;
}

bool seconds_of(const std::string& text, double* seconds) {
  char* end = nullptr;
  // errno is cleared so that only this strtod's ERANGE counts: "1e999" fails, as do "1.5s"
  // (trailing text), "0" and "-2" (not above 0).
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0) {
    return false;
  }
  *seconds = value;
  return true;
}

std::string default_plugin_path(const std::string& installed) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The program's real folder, whatever link it was started through: the library lies relative
  // to where the program was installed, not to a link in some PATH folder.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::string();
  }
  const fs::path folder = self.parent_path();
  // Appending an absolute `installed` to the folder yields `installed` itself, so both relative
  // and absolute forms work.
  const fs::path installed_path = (folder / installed).lexically_normal();
  if (!installed.empty() && fs::exists(installed_path, ec)) {
    return installed_path.string();
  }
  // Returned without checking it exists: a program at /opt/x/bin/vocle-host gives
  // /opt/x/lib/libnpvocle.so.
  return (folder / ".." / "lib" / "libnpvocle.so").lexically_normal().string();
}

}  // namespace host
