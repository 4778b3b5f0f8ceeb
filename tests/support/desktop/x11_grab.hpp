#pragma once
// Holds the X server for this client alone: every other client's requests wait until it is let go.

namespace e2e {

class ServerGrab {
 public:
  ServerGrab();  // grabbed once the server has confirmed it
  ~ServerGrab();
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;
  bool ok() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
};

}  // namespace e2e
