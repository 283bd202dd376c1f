#include "host/page/quiet_audio.h"

#include <dlfcn.h>

#include <initializer_list>

namespace host {

namespace {

// ALSA's snd_lib_error_handler_t and JACK's message hook, declared here: the program is not
// built against either library, which the plug-in brings in.
typedef void (*alsa_handler)(const char*, int, const char*, int, const char*, ...);
typedef void (*jack_handler)(const char*);

void drop_alsa(const char*, int, const char*, int, const char*, ...) {}
void drop_jack(const char*) {}

// The handle stays open for the life of the process: the handlers must outlive every use.
void* open_library(const char* name) {
  return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

void quiet_audio_libraries() {
  if (void* alsa = open_library("libasound.so.2")) {
    typedef int (*set_alsa)(alsa_handler);
    if (void* symbol = ::dlsym(alsa, "snd_lib_error_set_handler")) {
      reinterpret_cast<set_alsa>(symbol)(&drop_alsa);
    }
  }
  if (void* jack = open_library("libjack.so.0")) {
    typedef void (*set_jack)(jack_handler);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (void* symbol = ::dlsym(jack, name)) {
        reinterpret_cast<set_jack>(symbol)(&drop_jack);
      }
    }
  }
}

}  // namespace host
