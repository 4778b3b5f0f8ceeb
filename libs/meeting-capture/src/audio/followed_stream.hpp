// A record stream that stays on the device the user means while devices come and go.
//
// System audio follows the default sink: when the user switches output (headphones plugged in,
// a headset connects, another sink chosen), or the recorded sink goes away, the stream moves to
// the new default sink's monitor. The microphone follows the default source the same way, but
// never moves itself to a source that is only a sink's monitor (that would record the system
// audio twice): it stays, or once its source has gone waits for a microphone to come.
// (PulseAudio and PipeWire both move a stream on the old default to a new default by themselves;
// this makes sure it also moves where they do not, and is made again where they end it.) A stream the server ends (its
// device went) is made again, with the same sample format, on the new device. When the server
// itself goes and comes back (the connection reconnects, audio/pulse_connection.hpp), the stream
// is made again on the new server's device by the same rule; nothing is recorded meanwhile.
//
// Everything here runs with the connection's loop lock held: start and stop on the caller's
// thread, the rest in the loop thread's callbacks, which never wait.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "audio/pulse_connection.hpp"

namespace meeting_capture::audio {

enum class FollowRule { DefaultSinkMonitor, DefaultMicrophone };

// What the stream's owner does with what it delivers; called on the loop thread.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // One block as the server hands it over; `data` null marks a hole (audio lost there).
  virtual void on_data(const void* data, std::size_t bytes) = 0;
  // The audio that comes next does not continue what came before (moved, restarted, resumed).
  virtual void on_break() = 0;
  // The server ended the stream; it is made again where possible.
  virtual void on_stream_error(int error) { (void)error; }
};

class FollowedStream final : private ServerListener {
 public:
  enum class Stage { Create, Connect, Ready };
  struct StartError {
    Stage stage;
    int error;
  };

  FollowedStream(PulseConnection& connection, FollowRule rule, const pa_sample_spec& spec, const char* name,
                 std::uint32_t fragment_ms, StreamHandler& handler);
  FollowedStream(const FollowedStream&) = delete;
  FollowedStream& operator=(const FollowedStream&) = delete;
  // Only once the connection's loop has ended (no callback can come any more).
  ~FollowedStream();

  // Records `source` and waits until the stream runs; from then on follows the rule.
  std::expected<void, StartError> start(const std::string& source);
  // Stops following, disconnects the stream and waits until it has ended. While no server
  // answers there is nothing to disconnect from: the error is then the connection's.
  std::expected<void, int> stop();

  // Tests only: called by start once the stream runs and before changes are subscribed to, with
  // the loop lock held; a test changes the default device there, where no event reports it.
  static inline void (*before_subscribing_for_testing)() = nullptr;

 private:
  void on_server_back() override;
  void subscribe();
  void drop_stream();
  static void on_read(pa_stream* stream, std::size_t, void* user);
  static void on_state(pa_stream* stream, void* user);
  static void on_moved(pa_stream* stream, void* user);
  static void on_suspended(pa_stream* stream, void* user);
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* user);

  pa_stream* make_stream();
  bool connect(const std::string& source);
  bool alive() const;
  // Asks the server where the stream should record now and goes there.
  void resolve();
  void go_to(const std::string& source);

  PulseConnection& connection_;
  FollowRule rule_;
  pa_sample_spec spec_;
  std::string name_;
  std::uint32_t fragment_ms_;
  StreamHandler& handler_;
  pa_stream* stream_ = nullptr;
  std::string source_;        // what the stream records (or was last asked to)
  bool source_lost_ = false;  // the recorded source has gone
  bool following_ = false;    // between a successful start and stop
};

}  // namespace meeting_capture::audio
