// The audio libraries under the plug-in talk on standard error as they start: ALSA about every
// device of its configuration that it cannot open, JACK about the server that is not running.
// None of it is the page's output, and on a machine without a sound card it buries it.
#pragma once

namespace host {

// Hands ALSA's and JACK's messages to handlers that drop them. Call before the plug-in loads:
// it loads the two libraries (where they are installed) so that the plug-in's audio system finds
// them with the handlers in place. A library that is not there is skipped.
void quiet_audio_libraries();

}  // namespace host
