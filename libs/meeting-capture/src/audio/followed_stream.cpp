/*
 * Keeps one PulseAudio record stream on the server's current default device. Once start has the
 * stream running, server events, a stream that ends and a returning server lead into resolve,
 * which asks for the default device in chained asynchronous queries and passes its source name to
 * go_to. That leaves the stream alone, moves it, or makes it again. source_ and source_lost_ carry
 * the state between these callbacks, and following_ makes replies that arrive after stop do
 * nothing.
 */
#include "audio/followed_stream.hpp"

namespace meeting_capture::audio {

namespace {

// Dropping the reference does not cancel the operation: its callback still runs when the server
// answers.
void forget(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

// A std::string must not be built from null; go_to ignores the empty name that results.
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

FollowedStream::FollowedStream(PulseConnection& connection, FollowRule rule, const pa_sample_spec& spec,
                               const char* name, std::uint32_t fragment_ms, StreamHandler& handler)
    : connection_(connection), rule_(rule), spec_(spec), name_(name), fragment_ms_(fragment_ms), handler_(handler) {}

FollowedStream::~FollowedStream() {
  if (stream_ != nullptr) pa_stream_unref(stream_);
}

void FollowedStream::subscribe() {
  pa_context_set_subscribe_callback(connection_.context(), on_event, this);
  forget(
      pa_context_subscribe(connection_.context(),
                           static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                               PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK),
                           nullptr, nullptr));
}

// Lets the old stream go without waiting: nothing of it reaches the handler any more.
void FollowedStream::drop_stream() {
  // The callbacks are cleared before the disconnect, because disconnecting changes the stream's
  // state and on_state would take that for a lost stream and resolve again.
  if (stream_ == nullptr) return;
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

void FollowedStream::on_server_back() {
  if (!following_) return;
  // The old stream ended with the old server; the new server's events and devices count now.
  drop_stream();
  // The new server may offer a device of the same name; the mark keeps go_to from taking that for
  // already being there.
  source_lost_ = true;
  subscribe();
  resolve();
}

pa_stream* FollowedStream::make_stream() {
  pa_stream* stream = pa_stream_new(connection_.context(), name_.c_str(), &spec_, nullptr);
  if (stream == nullptr) return nullptr;
  pa_stream_set_read_callback(stream, on_read, this);
  pa_stream_set_state_callback(stream, on_state, this);
  pa_stream_set_moved_callback(stream, on_moved, this);
  pa_stream_set_suspended_callback(stream, on_suspended, this);
  return stream;
}

// True means only that the request went out. Whether the stream gets ready or fails shows later,
// through on_state.
bool FollowedStream::connect(const std::string& source) {
  const pa_buffer_attr attr = record_buffer_attr(spec_, fragment_ms_);
  return pa_stream_connect_record(stream_, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) >= 0;
}

bool FollowedStream::alive() const { return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY; }

std::expected<void, FollowedStream::StartError> FollowedStream::start(const std::string& source) {
  stream_ = make_stream();
  if (stream_ == nullptr) return std::unexpected(StartError{Stage::Create, connection_.last_error()});
  if (!connect(source)) {
    const int error = connection_.last_error();
    pa_stream_unref(stream_);
    stream_ = nullptr;
    return std::unexpected(StartError{Stage::Connect, error});
  }
  // following_ is still false here, so a failing stream makes on_state signal this wait and not
  // start a search for another device.
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      // Read before stop, whose own calls to the server could replace the error.
      const int error = connection_.last_error();
      (void)stop();
      return std::unexpected(StartError{Stage::Ready, error});
    }
    connection_.wait();
  }
  const char* device = pa_stream_get_device_name(stream_);
  // The server's own name for the device is kept, since go_to compares it with the names the
  // server reports later.
  source_ = device != nullptr ? device : source;
  following_ = true;
  if (before_subscribing_for_testing != nullptr) before_subscribing_for_testing();
  subscribe();
  connection_.set_listener(this);
  // The default may have changed while the stream was being set up, before the subscription
  // reports changes (a user switching devices just then; PipeWire's session manager applying a
  // new default a moment after it was asked to): look once more.
  resolve();
  return {};
}

std::expected<void, int> FollowedStream::stop() {
  // Cleared first, so that queries still under way find it false when their replies come and do
  // not make a new stream.
  following_ = false;
  connection_.set_listener(nullptr);
  pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
  if (!connection_.server_up()) {
    drop_stream();
    return std::unexpected(PA_ERR_CONNECTIONTERMINATED);
  }
  // go_to leaves no stream when it could not make one; stopping then succeeds with nothing to
  // disconnect.
  if (stream_ == nullptr) return {};
  auto stopped = connection_.disconnect(stream_);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  return stopped;
}

void FollowedStream::on_read(pa_stream* stream, std::size_t, void* user) {
  auto& self = *static_cast<FollowedStream*>(user);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) {
      self.handler_.on_stream_error(self.connection_.last_error());
      return;
    }
    // Zero bytes means the buffer is empty, and nothing may be dropped then. A hole has null data
    // but a size, so it is handed on and dropped like a block; otherwise the next peek would
    // return it again.
    if (bytes == 0) return;
    self.handler_.on_data(data, bytes);
    pa_stream_drop(stream);
  }
}

void FollowedStream::on_state(pa_stream* stream, void* user) {
  auto& self = *static_cast<FollowedStream*>(user);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (self.following_ && stream == self.stream_ && !PA_STREAM_IS_GOOD(state)) {
    // The server ended it (its device went, or the server did): make it again elsewhere.
    if (state == PA_STREAM_FAILED) self.handler_.on_stream_error(self.connection_.last_error());
    self.source_lost_ = true;
    self.resolve();
  }
  // Signalled whether following or not: start sleeps until the state changes.
  self.connection_.signal();
}

void FollowedStream::on_moved(pa_stream* stream, void* user) {
  auto& self = *static_cast<FollowedStream*>(user);
  if (stream != self.stream_) return;
  // A move may come from the server or the user as well as from go_to, so the name is taken from
  // the stream itself.
  self.source_ = text_or_empty(pa_stream_get_device_name(stream));
  self.source_lost_ = false;
  self.handler_.on_break();
}

void FollowedStream::on_suspended(pa_stream* stream, void* user) {
  auto& self = *static_cast<FollowedStream*>(user);
  // Nothing was recorded while the device slept: what comes after does not follow on.
  if (stream == self.stream_ && !pa_stream_is_suspended(stream)) self.handler_.on_break();
}

void FollowedStream::on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
  auto& self = *static_cast<FollowedStream*>(user);
  if (!self.following_) return;
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // The mark is set before the test below, so that the removal of the recorded source itself
  // counts as a reason to resolve.
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE && self.stream_ != nullptr &&
      index == pa_stream_get_device_index(self.stream_)) {
    self.source_lost_ = true;
  }
  // Server events report a new default. Sinks coming or going matter when recording a monitor,
  // sources only while the stream has no working place. Change events of sinks and sources, such
  // as a new volume, are passed over.
  const bool wanted = facility == PA_SUBSCRIPTION_EVENT_SERVER ||
                      (self.rule_ == FollowRule::DefaultSinkMonitor && facility == PA_SUBSCRIPTION_EVENT_SINK &&
                       kind != PA_SUBSCRIPTION_EVENT_CHANGE) ||
                      (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE &&
                       (self.source_lost_ || !self.alive()));
  if (wanted) self.resolve();
}

void FollowedStream::resolve() {
  auto on_server = [](pa_context* context, const pa_server_info* info, void* user) {
    auto& self = *static_cast<FollowedStream*>(user);
    // The reply comes later on the loop thread, possibly after stop, and info is null when the
    // query failed.
    if (!self.following_ || info == nullptr) return;
    if (self.rule_ == FollowRule::DefaultSinkMonitor) {
      if (info->default_sink_name == nullptr) return;
      auto on_sink = [](pa_context*, const pa_sink_info* sink, int eol, void* u) {
        auto& s = *static_cast<FollowedStream*>(u);
        // The callback comes once with the sink and eol 0, then once more with eol set and no
        // sink; a failed query brings only an eol other than 0.
        if (eol == 0 && sink != nullptr && s.following_) s.go_to(text_or_empty(sink->monitor_source_name));
      };
      forget(pa_context_get_sink_info_by_name(context, info->default_sink_name, on_sink, &self));
      return;
    }
    if (info->default_source_name == nullptr) return;
    auto on_source = [](pa_context*, const pa_source_info* source, int eol, void* u) {
      auto& s = *static_cast<FollowedStream*>(u);
      if (eol != 0 || source == nullptr || !s.following_) return;
      if (source->monitor_of_sink != PA_INVALID_INDEX) return;  // no microphone (yet): stay
      s.go_to(text_or_empty(source->name));
    };
    forget(pa_context_get_source_info_by_name(context, info->default_source_name, on_source, &self));
  };
  forget(pa_context_get_server_info(connection_.context(), on_server, this));
}

void FollowedStream::go_to(const std::string& source) {
  if (source.empty()) return;
  // Several events can bring several replies with the same name. Without this check the second
  // would tear down the stream the first is still creating.
  if (stream_ != nullptr && source == source_) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_CREATING || (state == PA_STREAM_READY && !source_lost_)) return;  // there already
  }
  if (alive() && !source_lost_) {
    // A move keeps the stream and its format; the server reports it through on_moved.
    source_ = source;
    // A refused move marks the source lost, so the next go_to makes the stream again and does not
    // try another move.
    auto on_move = [](pa_context*, int success, void* user) {
      auto& self = *static_cast<FollowedStream*>(user);
      if (!success && self.following_) {
        self.source_lost_ = true;
        self.resolve();
      }
    };
    forget(pa_context_move_source_output_by_name(connection_.context(), pa_stream_get_index(stream_), source.c_str(),
                                                 on_move, this));
    return;
  }
  // Made again: the old stream goes (without waiting), a new one with the same format comes.
  drop_stream();
  // Told before the new stream can deliver, so its first block is not joined to the old stream's
  // last one.
  handler_.on_break();
  source_ = source;
  // Cleared before connecting, so that a later end of the new stream counts as a fresh loss.
  source_lost_ = false;
  stream_ = make_stream();
  if (stream_ != nullptr && !connect(source)) {
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (stream_ == nullptr) source_lost_ = true;  // tried again at the server's next change
}

}  // namespace meeting_capture::audio
