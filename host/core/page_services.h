// What a host's page side offers the library through the host interface: its window, new
// script arrays and plain objects, and the longest string it can carry to the page. Each host
// implements it over its own script world (Duktape for vocle-page). Main thread only; each that
// makes an object returns a handle retained for the caller, or nullptr when it cannot.
#pragma once

#include <cstdint>

#include "framework/host_interface.h"

namespace host {

class page_services {
 public:
  virtual ~page_services() = default;
  virtual vh_object* window() = 0;
  virtual vh_object* new_array() = 0;
  virtual vh_object* new_object() = 0;
  // In bytes; 0 when a page takes strings of any length.
  virtual std::uint64_t longest_string() { return 0; }
};

}  // namespace host
