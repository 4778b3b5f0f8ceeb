// The sending end of a capture's chunk channel, as both audio sources hold it.
#pragma once

#include "meeting_capture/channel.hpp"
#include "meeting_capture/types.hpp"

namespace meeting_capture::audio {

using ChunkSender = Sender<AudioChunk>;
using ChunkReceiver = Receiver<AudioChunk>;

}  // namespace meeting_capture::audio
