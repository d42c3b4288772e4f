#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lib/ipc.h"
#include "native_window/window_control.h"
#include "platform/shell/embedded_files.h"
#include "platform/shell/ipc_transport.h"

typedef struct _GtkWindow GtkWindow;

namespace velm::shell {

// The one window of the application.
struct WindowSpec {
    static constexpr const char* label = "main";
    static constexpr const char* title = "VELM Reader";
    static constexpr int width = 1440;
    static constexpr int height = 900;
    static constexpr int min_width = 360;
    static constexpr int min_height = 600;
};

struct ShellOptions {
    // Accept a WebDriver session (WebKitWebDriver); only for tests.
    bool automation = false;
    // The files served under the app origin (sorted by path, as EmbeddedFiles
    // wants them) and the digests of their inline scripts. Empty: the web
    // interface the program was built with. The table must outlive the shell.
    std::span<const EmbeddedFile> web_files;
    std::span<const std::string_view> script_digests;
    // Under automation: the reader is mounted with this translation mode
    // (VELM_TEST_TRANSLATION_MODE); empty keeps the default.
    std::string test_translation_mode;
};

// What start-up code installs to take part in the window's and the
// application's life. All are called on the main thread; any may be empty.
struct ShellHandlers {
    // The user asked to close a window (title-bar button, window manager).
    // Return true to hold the close back; the window then stays open.
    std::function<bool(const std::string& label)> close_requested;
    // Something asked the application to exit: Ctrl+Q, SIGTERM, SIGINT, the last
    // window going away, or request_exit. Return true to hold the exit back.
    std::function<bool(std::optional<int> code)> exit_requested;
    // A window was destroyed.
    std::function<void(const std::string& label)> window_destroyed;
    // The page downloads one of its own blobs (a link with a download
    // attribute). `download_staging` answers the private file the web view
    // writes it into (nothing cancels the download); `download_finished` gets
    // it once the web view is done with it, `complete` false when it failed.
    // Without both, every download is cancelled.
    std::function<std::optional<std::filesystem::path>(const std::string& url)> download_staging;
    std::function<void(const std::string& url, const std::filesystem::path& staged, const std::string& suggested_name,
                       bool complete)>
        download_finished;
};

// The desktop shell: GTK application, the main window with its web view, the
// app origin (velm-reader://localhost), the ipc transport and page events.
// Create it on the main thread; run() owns that thread until the application
// exits. The window requests may be called from any thread and take effect on
// the main thread; they are best effort.
class Shell {
public:
    // Nothing when no display could be opened.
    static std::unique_ptr<Shell> create(int& argc, char**& argv, ShellOptions options);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Before run(): who answers the page's commands (by default no command is known).
    void set_dispatcher(std::shared_ptr<ipc::Dispatcher> dispatcher);
    void set_handlers(ShellHandlers handlers);

    // Builds the window (hidden), loads the page and runs the main loop.
    // Returns the exit code of the exit that ended it.
    int run();

    ipc::EventSink& events();
    MainThread& main_thread();
    // The application handle the start-up code and the window commands use.
    native_window::AppControl& app();
    // The GTK window of a label (for dialogs' parents), or null. Main thread.
    GtkWindow* gtk_window(const std::string& label);

    void show_window(const std::string& label);
    void request_close(const std::string& label);
    void destroy_window(const std::string& label);
    void request_exit(std::optional<int> code);

    struct Impl;

private:
    explicit Shell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<native_window::AppControl> m_app;
};

} // namespace velm::shell
