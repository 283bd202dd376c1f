/*
 * Implements the host side of the plug-in interface. It loads and initialises the library with a
 * static callback table and keeps one record per instance, whose address rides in the instance's
 * host_data so each callback can find its core and page. Records are only marked dead, never freed
 * before the core ends, so late calls naming a destroyed instance are still recognised. Page
 * callbacks refuse off the main thread or once the page is gone. shutdown releases objects,
 * destroys instances, shuts the library down and closes the loop in that order.
 */
#include "host/core/host_core.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include "host/core/host_object.h"
#include "host/core/variants.h"

namespace host {

namespace {

// Set by the constructor and reset by the destructor; a default id matches no running thread, so
// is_main_thread is false while no core is alive.
std::atomic<std::thread::id> g_main_thread{std::thread::id()};

}  // namespace

struct host_core::instance_record {
  // record_of checks this value before trusting host_data as one of this core's records.
  static constexpr std::uint32_t k_magic = 0x766f6367;  // "vocg"
  std::uint32_t magic = k_magic;
  host_core* core = nullptr;
  page_services* page = nullptr;  // main thread; null once the instance is gone
  vh_instance instance{};
  bool live = false;  // main thread: new_instance succeeded and destroy has not been called
};

host_core::host_core() : m_objects(m_loop) {
  g_main_thread.store(std::this_thread::get_id());
}

host_core::~host_core() {
  shutdown();
  g_main_thread.store(std::thread::id());
}

const vh_browser_funcs* host_core::browser_funcs() {
  static const vh_browser_funcs funcs = {
      sizeof(vh_browser_funcs),     VH_VERSION,
      &host_core::bf_schedule,      &host_core::bf_is_main_thread,
      &host_core::bf_get_window,    &host_core::bf_new_array,
      &host_core::bf_new_object,    &host_core::bf_release_variant,
      &host_core::bf_longest_string};
  return &funcs;
}

bool host_core::is_main_thread() {
  return g_main_thread.load() == std::this_thread::get_id();
}

bool host_core::load(const std::string& path, std::string* error) {
  if (m_shut_down) {
    *error = "the host has shut down";
    return false;
  }
  return m_library.load(path, error) && m_library.initialize(browser_funcs(), error);
}

vh_instance* host_core::create_instance(const std::string& mime_type, page_services* page,
                                        std::string* error) {
  if (!m_library.initialized()) {
    *error = "no plug-in is loaded";
    return nullptr;
  }
  auto record = std::make_unique<instance_record>();
  record->core = this;
  record->page = page;
  record->instance.plugin_data = nullptr;
  record->instance.host_data = record.get();
  instance_record* r = record.get();
  // The record is stored before new_instance runs, so calls the library makes during new_instance
  // already find it; a failed instance keeps its record with page null and live false.
  m_instances.push_back(std::move(record));
  const vh_error code = m_library.funcs().new_instance(mime_type.c_str(), &r->instance);
  if (code != VH_NO_ERROR) {
    *error = "the plug-in refused to make an instance for " + mime_type + " (error " +
             std::to_string(static_cast<int>(code)) + ")";
    r->page = nullptr;
    // Queued calls for this record are dropped, as for a destroyed instance.
    m_loop.close_owner(r);
    return nullptr;
  }
  r->live = true;
  return &r->instance;
}

vh_object* host_core::scriptable(vh_instance* instance, std::string* error) {
  instance_record* r = record_of(instance);
  if (r == nullptr || !r->live) {
    *error = "no such page";
    return nullptr;
  }
  vh_variant reason = void_variant();
  vh_object* object = m_library.funcs().get_scriptable(instance, &reason);
  if (object == nullptr) {
    *error = variant_text(reason, "the plug-in gave no reason");
  }
  // The reason is released whether or not an object came back.
  release_variant(&reason);
  return object;
}

void host_core::destroy_instance(vh_instance* instance) {
  instance_record* r = record_of(instance);
  if (r == nullptr || !r->live) {
    return;
  }
  // Cleared before the library's destroy, so a second destroy_instance for the same instance
  // returns at once.
  r->live = false;
  m_library.funcs().destroy(instance);
  r->page = nullptr;
  // Runs after the library's destroy has returned, so the calls still queued are answered with
  // fn(data, false) only once the instance is gone.
  m_loop.close_owner(r);
}

void host_core::shutdown() {
  if (m_shut_down) {
    return;
  }
  m_shut_down = true;
  // The library's objects are let go while its instances still exist; host objects are detached
  // last, after the loop is closed.
  m_objects.release_plugin_objects();
  for (auto& record : m_instances) {
    destroy_instance(&record->instance);
  }
  m_library.shutdown();
  m_loop.close();
  m_objects.detach_all();
}

host_core::instance_record* host_core::record_of(vh_instance* instance) {
  if (instance == nullptr || instance->host_data == nullptr) {
    return nullptr;
  }
  auto* r = static_cast<instance_record*>(instance->host_data);
  return r->magic == instance_record::k_magic ? r : nullptr;
}

bool host_core::bf_schedule(vh_instance* instance, void (*fn)(void*, bool), void* data) {
  instance_record* r = record_of(instance);
  if (r == nullptr || fn == nullptr) {
    return false;
  }
  // Any result other than queued still returns true: fn has been answered here with false.
  if (r->core->m_loop.post(r, fn, data) != main_loop::post_result::queued) {
    // The page has gone (or the host is ending): answered at once, on the calling thread.
    fn(data, false);
  }
  return true;
}

bool host_core::bf_is_main_thread() {
  return is_main_thread();
}

vh_object* host_core::bf_get_window(vh_instance* instance) {
  instance_record* r = record_of(instance);
  if (r == nullptr || !is_main_thread() || r->page == nullptr) {
    return nullptr;
  }
  try {
    return r->page->window();
  } catch (const std::exception&) {
    return nullptr;
  }
}

vh_object* host_core::bf_new_array(vh_instance* instance) {
  instance_record* r = record_of(instance);
  if (r == nullptr || !is_main_thread() || r->page == nullptr) {
    return nullptr;
  }
  try {
    return r->page->new_array();
  } catch (const std::exception&) {
    return nullptr;
  }
}

vh_object* host_core::bf_new_object(vh_instance* instance) {
  instance_record* r = record_of(instance);
  if (r == nullptr || !is_main_thread() || r->page == nullptr) {
    return nullptr;
  }
  try {
    return r->page->new_object();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void host_core::bf_release_variant(vh_variant* value) {
  release_variant(value);
}

std::uint64_t host_core::bf_longest_string(vh_instance* instance) {
  instance_record* r = record_of(instance);
  if (r == nullptr || !is_main_thread() || r->page == nullptr) {
    return 0;
  }
  return r->page->longest_string();
}

}  // namespace host
