#include "core/foundation/util.h"

#include <stdexcept>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/foundation/log.h"
#include "firebreath/Linux/util_linux.h"
#include "framework/module_path.h"
#include "framework/system.h"

namespace vocle {
namespace util {
namespace {

boost::filesystem::path library_folder() {
  return boost::filesystem::path(utf8_to_ansi(FB::getModulePath())).parent_path();
}

void replace_placeholder(std::string& text, const char* placeholder, std::string (*value)()) {
  // The folder is asked for only when its placeholder occurs.
  if (text.find(placeholder) != std::string::npos) {
    boost::algorithm::replace_all(text, placeholder, value());
  }
}

std::string random_uuid() {
  // A generator of its own for each path, seeded afresh from the system's entropy.
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::string expand(const std::string& path, std::string (*appdata)(), std::string (*desktop)()) {
  std::string result = path;
  replace_placeholder(result, "@{dlldir}", &dll_dir);
  replace_placeholder(result, "@{appdata}", appdata);
  replace_placeholder(result, "@{desktop}", desktop);
  // One identifier for every occurrence within the path.
  replace_placeholder(result, "@{random-uuid}", &random_uuid);
  return result;
}

// The maker's folder, with the data home that holds it made when missing (mode 0700, as the XDG
// rules make it). The maker's folder itself is left to whoever writes in it, as on Windows.
std::string appdata_path_in_existing_home() {
  const std::string folder = appdata_path();
  std::string owner;
  const std::string data_home = FB::System::dataHome(&owner);
  platform::make_private_folders(utf8_to_ansi(data_home), utf8_to_ansi(owner));
  return folder;
}

std::string found_desktop_path() {
  const std::string folder = desktop_path();
  if (folder.empty()) {
    throw std::runtime_error("Could not find path");
  }
  return folder;
}

}  // namespace

std::string expand_path(const std::string& path) {
  return expand(path, &appdata_path, &desktop_path);
}

std::string expand_file_path(const std::string& path) {
  return expand(path, &appdata_path_in_existing_home, &found_desktop_path);
}

std::string dll_dir() {
  return ansi_to_utf8(library_folder().string());
}

std::string dll_relative_path(const std::string& name) {
  return ansi_to_utf8((library_folder() / utf8_to_ansi(name)).string());
}

std::string appdata_path() {
  return FB::System::getLocalAppDataPath("Tarvix");
}

std::string desktop_path() {
  std::string folder = platform::desktop_folder();
  if (folder.empty()) {
    VOCLE_LOG_DEBUG("failed to SHGetFolderPath");
    return std::string();
  }
  return ansi_to_utf8(folder);
}

std::string ansi_to_utf8(const std::string& text) {
  return platform::narrow_to_utf8(text);
}

std::string utf8_to_ansi(const std::string& text) {
  return platform::utf8_to_narrow(text);
}

bool holds_nul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

}  // namespace util
}  // namespace vocle
