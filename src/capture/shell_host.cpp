// The product's host: the shell's application handle with the real engine and microphone.
#include "capture/host.hpp"
#include "capture/status_displays.hpp"

namespace app_lib::capture {
namespace {

// Holds its own copy of the application handle, so a HostRef kept by a blocking job or an engine
// callback can still emit after the starting call has returned.
class ShellHost final : public Host {
 public:
  explicit ShellHost(webview_shell::App app) : app_(std::move(app)) {}

  void emit(const std::string& event, const webview_shell::Json& payload) const override {
    (void)app_.emit(event, payload);
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return app_.app_data_dir(); }
  void refresh_menus(const CaptureStateDto& dto) const override {
    auto displays = app_.state<StatusDisplays>();
    // With no StatusDisplays registered there is no menu to bring up to date, and the event sent
    // by emit stands alone. Otherwise the refreshes run one after another on the calling thread.
    if (!displays) return;
    for (const auto& refresh : displays->refreshes) refresh(app_, dto);
  }
  std::shared_ptr<CaptureState> managed_state() const override { return app_.state<CaptureState>(); }
  CaptureEngine& engine() const override { return system_engine(); }
  MicrophoneAccess& microphone() const override { return system_microphone(); }

 private:
  webview_shell::App app_;
};

}  // namespace

HostRef shell_host(const webview_shell::App& app) { return std::make_shared<ShellHost>(app); }

}  // namespace app_lib::capture
