#pragma once
// The handle the audio output emits "audio-output-lost" through, from its
// own threads. Filled by the set-up hook; while it is empty no event is sent.

#include "app/app_handle_slot.hpp"

namespace tavrelo::core::audio_output {

inline AppHandleSlot OUTPUT_APP_HANDLE;

}  // namespace tavrelo::core::audio_output
