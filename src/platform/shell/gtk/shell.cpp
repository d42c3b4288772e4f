/*
 * Runs the reader's one GTK window and its WebKit view. Shell::create prepares the state in Impl,
 * and run builds context, view and window, then stays in the GTK loop until an exit request is
 * accepted. The page loads from the app scheme and sends commands as POSTs to the ipc scheme;
 * handle_ipc wraps each accepted one in a WebKitReplyTarget and routes it, while events go back as
 * evaluated script. Impl's window state belongs to the main thread, so other threads post tasks to
 * GtkMainThread. The shared view_alive flag tells late replies and tasks whether the page still
 * exists.
 */
#include "platform/shell/shell.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "build_origins.h"
#include "file_io/origin_guard.h"
#include "platform/shell/app_scheme.h"
#include "platform/shell/body_handover.h"
#include "platform/shell/bridge_script.h"
#include "platform/shell/embedded_files.h"
#include "platform/shell/gtk/accelerators.h"
#include "platform/shell/gtk/app_icon.h"
#include "platform/shell/gtk/gobject_ptr.h"
#include "platform/shell/gtk/scheme_reply.h"

namespace velm::shell {

namespace {

// Written without a trailing slash because it is also sent as Access-Control-Allow-Origin, which a
// browser compares with the page's origin as an exact string.
constexpr const char* app_origin = "velm-reader://localhost";
constexpr const char* entry_page = "velm-reader://localhost/index.html";
constexpr const char* app_id = "private.velm.reader";

// Queues work on the default main context. g_idle_add never runs the task on the
// calling thread, unlike g_main_context_invoke when the loop is idle. Tasks still
// queued when the shell goes away are dropped unrun.
class GtkMainThread final : public MainThread {
public:
    GtkMainThread()
        : m_thread(std::this_thread::get_id())
    {
    }

    ~GtkMainThread() override { stop(); }

    // Drops every task queued from now on or still waiting.
    void stop() { m_alive->store(false); }

    bool is_current() const override { return std::this_thread::get_id() == m_thread; }

    // May be called from another thread. Each task carries its own share of the alive flag, so an
    // idle source that fires after this object is gone still reads valid memory and skips the
    // task.
    void post(std::function<void()> task) override
    {
        struct Queued {
            std::shared_ptr<std::atomic<bool>> alive;
            std::function<void()> task;
        };
        // The default priority is higher than the one plain g_idle_add uses, so tasks are not held
        // back behind redraws. Sources of equal priority run in the order they were added, which
        // keeps posted tasks in sequence.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* queued = static_cast<Queued*>(data);
                if (queued->alive->load())
                    queued->task();
                // One shot: removing the source calls the destroy function below, which frees the
                // Queued whether or not its task ran.
                return G_SOURCE_REMOVE;
            },
            new Queued {m_alive, std::move(task)},
            [](gpointer data) { delete static_cast<Queued*>(data); });
    }

private:
    std::thread::id m_thread;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// bench/claim-transport.mjs asks (under automation only) for the times each ipc
// request passes through the shell, on the wall clock so they line up with the
// page's: received, finished (handed to the web view) and released (the web
// view has read the whole body). One line per event: "<command> <event> <µs>
// <body bytes>".
class TransportTrace {
public:
    static std::shared_ptr<TransportTrace> open(bool automation)
    {
        // Null means tracing is off, and callers test the pointer before each note. It takes both
        // automation and a non-empty path to turn it on.
        const char* path = std::getenv("VELM_BENCH_TRANSPORT_TRACE");
        if (!automation || !path || !*path)
            return nullptr;
        // Append mode keeps the lines of earlier runs; the "e" flag closes the file in child
        // processes on exec.
        std::FILE* file = std::fopen(path, "ae");
        return file ? std::shared_ptr<TransportTrace>(new TransportTrace(file)) : nullptr;
    }

    ~TransportTrace() { std::fclose(m_file); }

    void note(const std::string& command, const char* event, std::size_t bytes = 0)
    {
        // One fprintf call per line keeps lines whole when a worker and the main thread write at
        // once, since stdio locks the stream for the call. The flush makes the line visible to a
        // reader of the file straight away.
        std::fprintf(m_file, "%s %s %lld %zu\n", command.c_str(), event, static_cast<long long>(g_get_real_time()), bytes);
        std::fflush(m_file);
    }

private:
    explicit TransportTrace(std::FILE* file)
        : m_file(file)
    {
    }

    std::FILE* m_file;
};

// A memory file holding exactly `body`, or -1.
int body_file(const std::vector<std::uint8_t>& body)
{
    // The caller owns the returned descriptor. Its offset is left at the end of the data, so
    // whoever reads it must map the file, read at an explicit offset or seek first. An empty body
    // skips the loop and yields an empty file, not -1.
    int fd = memfd_create("velm-body", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t written = 0;
    while (written < body.size()) {
        // write may accept fewer bytes than asked, so the loop resumes at `written`. With 10 bytes
        // to go and 4 accepted, the next call offers the remaining 6 from offset 4.
        ssize_t count = write(fd, body.data() + written, body.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        // A count of zero is treated as a failure as well, so a write that makes no progress
        // cannot loop forever.
        if (count <= 0) {
            close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(count);
    }
    return fd;
}

// A pending ipc request. The view's liveness is a flag the window clears when it
// is destroyed, so a late pool answer is dropped instead of finishing a request
// whose page is gone. A large binary body goes to the page through the web
// process extension when the request came from the main view and the extension
// is loaded; whenever the extension does not take it, the scheme carries it.
class WebKitReplyTarget final : public ReplyTarget {
public:
    // Holds its own reference on the request, since the answer may come long after the scheme
    // callback has returned. A null handover_view means that the scheme carries the body whatever
    // its size.
    WebKitReplyTarget(WebKitURISchemeRequest* request, std::shared_ptr<const std::atomic<bool>> view_alive,
        std::shared_ptr<TransportTrace> trace = nullptr, std::string command = {}, WebKitWebView* handover_view = nullptr)
        : m_request(gtk::retain(request))
        , m_view_alive(std::move(view_alive))
        , m_trace(std::move(trace))
        , m_command(std::move(command))
        , m_handover_view(handover_view ? gtk::retain(handover_view) : nullptr)
        , m_handover(handover_view != nullptr)
    {
    }

    ~WebKitReplyTarget() override
    {
        // Reached with an open file when prepare wrote one but finish never sent it, for instance
        // because the view went away in between.
        if (m_body_file >= 0)
            close(m_body_file);
    }

    bool alive() const override { return m_view_alive->load(); }

    // Runs where the answer was given (a pool worker for the claim), so the
    // main thread does not spend its time writing the memory file.
    void prepare(const IpcReply& reply) override
    {
        if (!handing_over(reply))
            return;
        if (m_trace)
            m_trace->note(m_command, "writing", reply.body.size());
        // A failure here is not reported: the -1 stays in m_body_file and hand_over makes a second
        // attempt.
        m_body_file = body_file(reply.body);
        if (m_trace)
            m_trace->note(m_command, "written");
    }

    void finish(IpcReply reply) override
    {
        if (handing_over(reply)) {
            hand_over(std::move(reply));
            return;
        }
        // The empty token marks an ordinary reply, with the bytes in the response itself.
        finish_here(m_request.get(), std::move(reply), m_trace, m_command, {});
    }

private:
    // prepare and finish both ask this about the same reply and have to get the same answer, or a
    // file would be written for nothing. A 200 binary reply of exactly min_handover_bytes
    // qualifies; one byte less, another status or another MIME type does not.
    bool handing_over(const IpcReply& reply) const
    {
        return m_handover && reply.status == 200 && reply.mime == "application/octet-stream"
            && reply.body.size() >= min_handover_bytes;
    }

    // Static, with everything passed in, because handed_over calls it at a time when the reply
    // target itself may be gone.
    static void finish_here(WebKitURISchemeRequest* request, IpcReply reply, const std::shared_ptr<TransportTrace>& trace,
        const std::string& command, const std::string& handover_token)
    {
        std::vector<std::pair<std::string, std::string>> headers {{"Access-Control-Allow-Origin", app_origin}};
        // The token tells the page that its body arrived by the other road. The page's origin
        // differs from that of the ipc scheme, so its script can read this header only if the
        // expose header names it.
        if (!handover_token.empty()) {
            headers.emplace_back(handover_header, handover_token);
            headers.emplace_back("Access-Control-Expose-Headers", handover_header);
        }
        std::function<void()> released;
        if (trace) {
            // Noted before the body is moved away below. For a body the extension has taken, the
            // size logged is 0, since handed_over has emptied it by then.
            trace->note(command, "finished", reply.body.size());
            released = [trace, command] { trace->note(command, "released"); };
        }
        gtk::finish_scheme_request(request, reply.status, reply.mime, std::move(reply.body), headers, std::move(released));
    }

    // All that handed_over needs, owned here, so that the wait for the extension's answer does not
    // depend on the reply target staying alive.
    struct Handover {
        gtk::GObjectPtr<WebKitURISchemeRequest> request;
        std::shared_ptr<const std::atomic<bool>> view_alive;
        std::shared_ptr<TransportTrace> trace;
        std::string command;
        std::string token;
        IpcReply reply;
    };

    void hand_over(IpcReply reply)
    {
        // Shared by all reply targets, so tokens do not repeat within a run: the first is "1", the
        // next "2". It is a plain integer, so this method has to stay on one thread.
        static std::uint64_t counter = 0;
        auto pending = std::make_unique<Handover>(Handover {gtk::retain(m_request.get()), m_view_alive, m_trace, m_command,
            std::to_string(++counter), std::move(reply)});
        // Taking the descriptor out of the member leaves -1 behind, which keeps the destructor
        // from closing a file that now belongs to the message.
        int fd = std::exchange(m_body_file, -1);
        if (fd < 0)
            fd = body_file(pending->reply.body);
        // Without a memory file the request is still answered, with the whole body in the scheme's
        // response.
        if (fd < 0) {
            finish_here(m_request.get(), std::move(pending->reply), m_trace, m_command, {});
            return;
        }
        // The list owns the descriptor from here on.
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
        // The token and the byte count travel with the descriptor. The variant starts with a
        // floating reference that the message takes over, so it is not released here; the
        // descriptor list is an ordinary reference and is dropped below.
        GVariant* parameters = g_variant_new("(st)", pending->token.c_str(), static_cast<guint64>(pending->reply.body.size()));
        WebKitUserMessage* message = webkit_user_message_new_with_fd_list(handover_message, parameters, fds);
        g_object_unref(fds);
        // release() passes the Handover to the callback as a raw pointer, and handed_over becomes
        // its owner. `pending` must not be used after this call.
        webkit_web_view_send_message_to_page(m_handover_view.get(), message, nullptr, handed_over, pending.release());
        if (m_trace)
            m_trace->note(m_command, "sent");
    }

    static void handed_over(GObject* source, GAsyncResult* result, gpointer data)
    {
        // Takes ownership back at once, so each return below frees the reply and drops the
        // reference on the request.
        std::unique_ptr<Handover> pending(static_cast<Handover*>(data));
        GError* error = nullptr;
        // Null when the message failed or found nobody to answer it; that counts as not taken,
        // like an answer with another name.
        WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        bool taken = answer && g_strcmp0(webkit_user_message_get_name(answer), handover_taken) == 0;
        if (answer)
            g_object_unref(answer);
        g_clear_error(&error);
        // The page went away while the message was under way, so there is nobody to answer.
        if (!pending->view_alive->load())
            return;
        // The page has the bytes already, so the response carries just the token. shrink_to_fit
        // asks for the memory back now instead of when the response ends.
        if (taken) {
            pending->reply.body.clear();
            pending->reply.body.shrink_to_fit();
        }
        // When the extension did not take the body, the token is empty and the body untouched,
        // which makes this the same reply as one that was never offered.
        finish_here(pending->request.get(), std::move(pending->reply), pending->trace, pending->command,
            taken ? pending->token : std::string());
    }

    gtk::GObjectPtr<WebKitURISchemeRequest> m_request;
    std::shared_ptr<const std::atomic<bool>> m_view_alive;
    std::shared_ptr<TransportTrace> m_trace;
    std::string m_command;
    gtk::GObjectPtr<WebKitWebView> m_handover_view;
    // Kept apart from the pointer so that prepare, which may run on a worker, tests a constant and
    // leaves the GObject alone.
    const bool m_handover;
    int m_body_file = -1; // written by prepare, sent by finish
};

// A request without a body gives an empty string. Nothing comes back only when read_ipc_body gives
// up, and handle_ipc then answers that the body is too large.
std::optional<std::string> read_body(WebKitURISchemeRequest* request)
{
    GInputStream* raw = webkit_uri_scheme_request_get_http_body(request);
    if (!raw)
        return std::string();
    // WebKit hands over a full reference to the stream, so it is adopted without adding another.
    auto stream = gtk::adopt(raw);
    return read_ipc_body([&stream](char* buffer, std::size_t size) -> long {
        // Returns the byte count, 0 at the end of the stream and -1 on a read error; the null
        // error argument discards the reason.
        return g_input_stream_read(stream.get(), buffer, size, nullptr, nullptr);
    });
}

// Blobs the page made: "blob:" followed by the app origin.
bool is_own_blob(const char* uri)
{
    static constexpr std::string_view prefix = "blob:velm-reader://localhost/";
    return uri && std::string_view(uri).starts_with(prefix);
}

// Compares parsed parts, not a string prefix, so a longer host name that merely begins like the
// app's is refused. A port also disqualifies the address, as do a null or an unparsable one.
bool on_app_origin(const char* uri)
{
    if (!uri)
        return false;
    auto parsed = parse_scheme_uri(uri);
    return parsed && parsed->scheme == file_io::app_scheme && parsed->host == file_io::app_host && !parsed->has_port;
}

} // namespace

// The state behind Shell. It goes from create to build to destroyed, and exit_request ends the
// loop. Apart from emit, which posts its work, its methods touch GTK or unlocked fields and belong
// on the main thread.
struct Shell::Impl : ipc::EventSink {
    ShellOptions options;
    // Shared because each ipc responder is given this queue too. The reference below binds to it,
    // so the two must stay in this order.
    std::shared_ptr<GtkMainThread> main_queue = std::make_shared<GtkMainThread>();
    GtkMainThread& main = *main_queue;
    std::shared_ptr<ipc::Dispatcher> dispatcher = std::make_shared<NoCommands>();
    ShellHandlers handlers;
    // Declared before `app`, which is built on this table, so that the table is destroyed after
    // it.
    std::optional<EmbeddedFiles> own_files; // the options' table, when they bring one
    std::optional<AppScheme> app;
    std::shared_ptr<TransportTrace> trace;
    bool handover_loaded = false; // the web process extension was found

    WebKitWebContext* context = nullptr;
    GtkWidget* window = nullptr;
    // Not a counted reference: the window owns the view, and destroyed() clears both pointers.
    WebKitWebView* view = nullptr;
    // False until build has made the view, and false again from the moment the window is
    // destroyed. Reply targets share it and read it from other threads, hence the atomic.
    std::shared_ptr<std::atomic<bool>> view_alive = std::make_shared<std::atomic<bool>>(false);
    // Set by the page through a bridge hook. While true, a close that the handler lets through is
    // announced to the page instead of being carried out.
    bool page_watches_close = false;
    // Goes from false to true once, when an exit is accepted; it stops exit_request and
    // destroyed() from calling each other again.
    bool exiting = false;
    int exit_code = 0;

    ~Impl() override
    {
        // Queued tasks hold a bare pointer to this object, so they are disabled before anything is
        // torn down. Destroying the window runs destroyed(), which needs the members that are
        // still alive here; the context goes after the view that uses it.
        main.stop();
        if (window)
            gtk_widget_destroy(window);
        if (context)
            g_object_unref(context);
    }

    // --- events to the page ---------------------------------------------------

    void emit(const std::string& name, const std::string& payload_json) override
    {
        // The script is built on the calling thread. When event_script returns nothing, the event
        // is dropped without notice.
        auto script = event_script(name, payload_json);
        if (!script)
            return;
        // Posted even from the main thread, so events keep their order and the page's script does
        // not start inside the caller. The view is looked up when the task runs, as the window may
        // have closed meanwhile.
        main.post([this, script = std::move(*script)] {
            if (view && view_alive->load())
                webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    // --- schemes --------------------------------------------------------------

    static void serve_app(WebKitURISchemeRequest* request, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        // `app` is dereferenced unchecked because both branches of create fill it before build can
        // register this callback.
        auto response = self->app->serve(webkit_uri_scheme_request_get_uri(request));
        gtk::finish_scheme_request(request, response.status, response.mime, std::move(response.body), response.headers);
    }

    static void serve_ipc(WebKitURISchemeRequest* request, gpointer data)
    {
        static_cast<Impl*>(data)->handle_ipc(request);
    }

    // Answers the preflight, refuses what is not a POST to a command address, reads the body, and
    // then routes the call. The early exits finish the request on the spot; past them, the reply
    // target is responsible for the answer.
    void handle_ipc(WebKitURISchemeRequest* request)
    {
        // Sent with refusals too. Without it the page would see a bare network failure and could
        // not read the status or the message.
        const std::vector<std::pair<std::string, std::string>> cors { {"Access-Control-Allow-Origin", app_origin} };
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // A missing method counts as GET, which the POST test below refuses.
        std::string_view verb = method ? method : "GET";
        // The page and the ipc scheme have different origins, so the browser may ask first whether
        // a POST with this Content-Type is allowed. The answer is the same for every address; the
        // command is checked when the POST itself arrives.
        if (verb == "OPTIONS") {
            auto headers = cors;
            headers.emplace_back("Access-Control-Allow-Methods", "POST");
            headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
            gtk::finish_scheme_request(request, 204, "text/plain", {}, headers);
            return;
        }
        auto command = ipc_command_from_uri(webkit_uri_scheme_request_get_uri(request));
        if (!command || verb != "POST") {
            auto reply = IpcReply::rejection("Forbidden");
            gtk::finish_scheme_request(request, 403, reply.mime, std::move(reply.body), cors);
            return;
        }

        auto body = read_body(request);
        if (!body) {
            auto reply = IpcReply::too_large();
            gtk::finish_scheme_request(request, reply.status, reply.mime, std::move(reply.body), cors);
            return;
        }
        // Placed after the checks, so a preflight or a refused request does not count as the
        // page's first command.
        report_first_command();
        if (trace)
            trace->note(*command, "received");
        ipc::Request call;
        call.command = *command;
        call.body = std::move(*body);
        // The sender is the view the request came from, never what the page claims.
        WebKitWebView* sender = webkit_uri_scheme_request_get_web_view(request);
        // The main view shares the window's flag, so its replies stop when the window goes.
        auto alive = view_alive;
        if (sender && sender == view) {
            call.caller.label = WindowSpec::label;
            if (const char* uri = webkit_web_view_get_uri(sender))
                call.caller.url = uri;
        } else {
            // Another view gets no label and no address, so the call does not pass for the main
            // window's. Its private flag is fixed here: true if there is a view at all, false if
            // there is none.
            alive = std::make_shared<std::atomic<bool>>(sender != nullptr);
        }

        // The handover view is passed only when the request came from the main view and the
        // extension was found; otherwise null turns the handover off.
        auto target = std::make_shared<WebKitReplyTarget>(request, alive, trace, call.command,
            sender && sender == view && handover_loaded ? view : nullptr);
        auto responder = std::make_shared<TransportResponder>(call.command, std::move(target), main_queue);
        BridgeHooks hooks {
            [this](bool active) { page_watches_close = active; },
            [this] { destroy(WindowSpec::label); },
        };
        // `call` is moved from here, which is why the target and the responder took their copies
        // of the command name above.
        route_ipc(std::move(call), std::move(responder), *dispatcher, hooks);
    }

    // bench/startup.mjs times the start-up up to the page's first command; it
    // asks for this line through the environment.
    static void report_first_command()
    {
        static bool reported = false;
        if (reported)
            return;
        // Set before the environment is consulted, so the lookup happens once per process even
        // when the line is not wanted.
        reported = true;
        if (const char* wanted = std::getenv("VELM_BENCH_FIRST_COMMAND"); wanted && *wanted) {
            std::puts("first-command");
            std::fflush(stdout);
        }
    }

    // --- policy ---------------------------------------------------------------

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        // The page cannot open a second window: the request is dropped here, and refuse_new_view
        // declines to supply a view if one is asked for.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* target = webkit_navigation_action_get_request(action);
            // A link to one of the page's own blobs is a download; the frame stays.
            if (is_own_blob(webkit_uri_request_get_uri(target))) {
                webkit_policy_decision_download(decision);
                return TRUE;
            }
            // Leaving the app's origin is ignored, so the current page stays as it is.
            if (!on_app_origin(webkit_uri_request_get_uri(target))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer)
    {
        // Null tells WebKit that no view was created.
        return nullptr;
    }

    // --- downloads ------------------------------------------------------------

    // One download from its start to its end; lives as the download's data.
    struct DownloadJob {
        Impl* shell = nullptr;
        std::string url;
        // Empty until decide_destination has a staging file. The "finished" handler reads empty as
        // "nothing to report".
        std::filesystem::path staged;
        std::string suggested_name;
        bool failed = false;
    };

    static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // A download goes ahead if it belongs to the main view, fetches one of the page's own
        // blobs and has both handlers to look after it. Others are cancelled before a job or any
        // signal handler exists, so they are not reported.
        if (webkit_download_get_web_view(download) != self->view || !is_own_blob(uri) || !self->handlers.download_staging
            || !self->handlers.download_finished) {
            webkit_download_cancel(download);
            return;
        }
        auto* job = new DownloadJob{self, uri, {}, {}, false};
        // The download owns the job and deletes it when it is finalized itself. That is what keeps
        // the bare pointer given to the three handlers below valid.
        g_object_set_data_full(G_OBJECT(download), "velm-download", job,
                               [](gpointer p) { delete static_cast<DownloadJob*>(p); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), job);
        // WebKit emits "failed" before "finished", also for a cancelled download, so this flag is
        // settled by the time the result is reported.
        g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer p) {
            static_cast<DownloadJob*>(p)->failed = true;
        }), job);
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer p) {
            auto* ended = static_cast<DownloadJob*>(p);
            if (ended->staged.empty())
                return;
            // Runs for failures too, with a last argument of false, so the receiver learns about a
            // staged file that is incomplete.
            ended->shell->handlers.download_finished(ended->url, ended->staged, ended->suggested_name, !ended->failed);
        }), job);
    }

    static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer p)
    {
        auto* job = static_cast<DownloadJob*>(p);
        auto staged = job->shell->handlers.download_staging(job->url);
        // No staging place means no download. `staged` is still empty at this point, so the
        // "finished" signal that follows the cancel reports nothing.
        if (!staged) {
            webkit_download_cancel(download);
            return TRUE;
        }
        job->staged = *staged;
        // The suggested name is just passed along to the finish handler; the file on disk has the
        // staging name.
        job->suggested_name = suggested ? suggested : "";
        // The staging file exists already: its name was claimed exclusively.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, staged->c_str());
        return TRUE;
    }

    // --- automation -----------------------------------------------------------

    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
    {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, WindowSpec::title);
        webkit_application_info_set_version(info, 0, 3, 10);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // The session asks for a view to drive and gets the existing one, not a new one. The
        // window is shown first, since build leaves it hidden. After the window has been destroyed
        // the answer is null.
        g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer user) -> WebKitWebView* {
            auto* self = static_cast<Impl*>(user);
            if (self->window)
                gtk_widget_show_all(self->window);
            return self->view;
        }), data);
    }

    // --- the web process extension ---------------------------------------------

    // Looks for the extension beside the program (a build folder) or under its
    // prefix (an installed tree); without it every body goes through the scheme.
    // Under automation, VELM_TEST_SCHEME_BODIES=1 leaves it out, so the
    // transport benchmark can compare the two.
    void load_handover_extension()
    {
        if (options.automation) {
            const char* scheme_bodies = std::getenv("VELM_TEST_SCHEME_BODIES");
            if (scheme_bodies && std::string_view(scheme_bodies) == "1")
                return;
        }
        // The link names the running binary itself, so the search does not depend on argv[0] or
        // the working directory.
        g_autofree char* executable = g_file_read_link("/proc/self/exe", nullptr);
        if (!executable)
            return;
        g_autofree char* dir = g_path_get_dirname(executable);
        // For a program in /opt/app/bin this tries the extension folder in /opt/app/bin first,
        // then in /opt/app/bin/.., which is /opt/app. The first folder that holds the module wins.
        for (const char* up : {"", ".."}) {
            g_autofree char* candidate = g_build_filename(dir, up, handover_extension_dir, nullptr);
            g_autofree char* module = g_build_filename(candidate, handover_extension_file, nullptr);
            if (g_file_test(module, G_FILE_TEST_IS_REGULAR)) {
                // WebKit reads this setting when it starts a web process, so build calls this
                // method before it creates the view.
                webkit_web_context_set_web_extensions_directory(context, candidate);
                handover_loaded = true;
                return;
            }
        }
    }

    // --- the web process's memory ------------------------------------------------

    // Admitting a large document leaves the web process holding a few hundred
    // MiB of engine heap it no longer needs; with WebKit's defaults (a 3 GiB
    // limit, release from 1 GiB, checked every 30 s) it keeps that room for as
    // long as the reader runs. A lower limit makes the web process collect and
    // hand memory back once a document is open and the engine is idle. The
    // kill threshold stays off: the web process is never ended for its size,
    // however many documents are open, it only collects more often.
    static constexpr unsigned web_process_memory_limit_mib = 768;
    // The thresholds are fractions of the limit: 0.33 of 768 MiB is about 253 MiB, where WebKit
    // starts to release memory gently, and 0.5 is 384 MiB, where it becomes strict. The interval
    // is in seconds.
    static constexpr double web_process_conservative_threshold = 0.33;
    static constexpr double web_process_strict_threshold = 0.5;
    static constexpr double web_process_poll_interval_s = 5;

    static WebKitWebContext* new_web_context()
    {
        WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(memory, web_process_memory_limit_mib);
        webkit_memory_pressure_settings_set_conservative_threshold(memory, web_process_conservative_threshold);
        webkit_memory_pressure_settings_set_strict_threshold(memory, web_process_strict_threshold);
        webkit_memory_pressure_settings_set_kill_threshold(memory, 0);
        webkit_memory_pressure_settings_set_poll_interval(memory, web_process_poll_interval_s);
        // The memory settings can be given only while the context is constructed, hence
        // g_object_new. The context keeps its own copy, so the local one is freed right after.
        auto* created = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT,
            "memory-pressure-settings", memory,
            nullptr));
        webkit_memory_pressure_settings_free(memory);
        return created;
    }

    // --- window life ----------------------------------------------------------

    void build()
    {
        // The order matters from here on: trace, context, extension and schemes must be in place
        // before the view exists, and the load comes last, because the page's first requests rely
        // on all of them.
        trace = TransportTrace::open(options.automation);
        context = new_web_context();
        load_handover_extension();
        webkit_web_context_register_uri_scheme(context, "velm-reader", serve_app, this, nullptr);
        webkit_web_context_register_uri_scheme(context, "ipc", serve_ipc, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // Secure, so that content from these schemes is not treated as mixed or insecure.
        // CORS-enabled, so that the page's cross-origin requests to ipc follow the CORS rules and
        // can succeed.
        for (const char* scheme : {"velm-reader", "ipc"}) {
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
        }
        g_signal_connect(context, "download-started", G_CALLBACK(download_started), this);
        if (options.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string bridge(bridge_script());
        // Injected at document start, ahead of the page's own scripts, and into the top frame
        // only, so embedded frames do not get the bridge. The manager holds its own reference, so
        // the local one is dropped after adding; the scripts below work the same way.
        WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        std::string configured = build_script(build::account_origin_overseas, build::account_origin_domestic);
        WebKitUserScript* origins = webkit_user_script_new(configured.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, origins);
        webkit_user_script_unref(origins);
        // The test script goes in only under automation, and then only if test_mount_script
        // produces one for the requested mode.
        if (options.automation) {
            if (auto seams = test_mount_script(options.test_translation_mode)) {
                WebKitUserScript* mount = webkit_user_script_new(seams->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                webkit_user_content_manager_add_script(content, mount);
                webkit_user_script_unref(mount);
            }
        }

        // These properties can be set only at construction. The view's floating reference is taken
        // by the window further down.
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
            "web-context", context,
            "user-content-manager", content,
            "is-controlled-by-automation", options.automation ? TRUE : FALSE,
            nullptr));
        g_object_unref(content);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), this);
        // window.close() from the page, or an automation session closing it.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
            static_cast<Impl*>(data)->destroy(WindowSpec::label);
        }), this);
        // Set before the page is loaded, so that its very first command already finds a live view.
        view_alive->store(true);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), WindowSpec::title);
        gtk_window_set_default_size(GTK_WINDOW(window), WindowSpec::width, WindowSpec::height);
        GdkGeometry hints {};
        hints.min_width = WindowSpec::min_width;
        hints.min_height = WindowSpec::min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        // Only the view is shown. The window itself stays hidden until show_window, the window
        // control or an automation session shows it.
        gtk_widget_show(GTK_WIDGET(view));

        // The icon goes on once the window is on screen, so rendering it never
        // holds up the first frame.
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
            // map-event comes again each time the window is hidden and shown; the mark on the
            // widget limits the icon work to the first time.
            if (!g_object_get_data(G_OBJECT(widget), "velm-icon-set")) {
                g_object_set_data(G_OBJECT(widget), "velm-icon-set", GINT_TO_POINTER(1));
                gtk::set_app_icon(GTK_WINDOW(widget));
            }
            return FALSE;
        }), nullptr);
        gtk::install_accelerators(GTK_WINDOW(window), {
            [this] { toggle_fullscreen(); },
            [this] { close(WindowSpec::label); },
            [this] { exit_request(std::nullopt); },
        });

        // TRUE stops GTK's default reaction to the close button, which would destroy the window.
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            return static_cast<Impl*>(data)->close_request() ? TRUE : FALSE;
        }), this);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            static_cast<Impl*>(data)->destroyed();
        }), this);

        webkit_web_view_load_uri(view, entry_page);
    }

    // The page learns of the change from the window's state event (start-up
    // mirrors it into data-fullscreen), not from here.
    void toggle_fullscreen()
    {
        // There is no GdkWindow until the widget is realized, so the toggle does nothing before
        // then. The state is read from the window and not remembered, so changes made by the
        // window manager are respected.
        GdkWindow* surface = window ? gtk_widget_get_window(window) : nullptr;
        if (!surface)
            return;
        if (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN)
            gtk_window_unfullscreen(GTK_WINDOW(window));
        else
            gtk_window_fullscreen(GTK_WINDOW(window));
    }

    // True when the close is held back (by the handler, or handed to the page).
    bool close_request()
    {
        // The application's handler has the first word; the page is not asked if it holds the
        // close back.
        if (handlers.close_requested && handlers.close_requested(WindowSpec::label))
            return true;
        // The page now decides. It closes the window through the destroy hook, which does not come
        // back here, so the question is not asked twice.
        if (page_watches_close && view_alive->load()) {
            emit(std::string(close_requested_event), "null");
            return true;
        }
        return false;
    }

    // A close asked for by code rather than by the window manager. It takes the
    // same road as the close button, and works on a hidden window too (GTK's own
    // gtk_window_close ignores windows that were never realized).
    void close(const std::string& label)
    {
        // The window is tested again after close_request, because the handler it runs may have
        // destroyed the window already.
        if (window && label == WindowSpec::label && !close_request() && window)
            gtk_widget_destroy(window);
    }

    void destroyed()
    {
        // Flag and pointers are cleared before the handler runs, so code it calls back into finds
        // no window and cannot destroy it a second time.
        view_alive->store(false);
        window = nullptr;
        view = nullptr;
        if (handlers.window_destroyed)
            handlers.window_destroyed(WindowSpec::label);
        // Losing the window normally ends the program. If the exit handler refuses, the loop goes
        // on without a window.
        if (!exiting)
            exit_request(std::nullopt);
    }

    // Destroys without asking: close_request is bypassed, so neither the handler nor the page can
    // hold it back.
    void destroy(const std::string& label)
    {
        if (window && label == WindowSpec::label)
            gtk_widget_destroy(window);
    }

    void exit_request(std::optional<int> code)
    {
        if (exiting)
            return;
        // A refusal leaves `exiting` false, so a later request asks again.
        if (handlers.exit_requested && handlers.exit_requested(code))
            return;
        // Must precede the destroy below: gtk_widget_destroy runs destroyed() synchronously, and
        // with the flag still false that would enter this method again and ask the handler twice.
        exiting = true;
        exit_code = code.value_or(0);
        if (window)
            gtk_widget_destroy(window);
        gtk_main_quit();
    }
};

namespace {

// Runs `query` on the main thread and waits for its answer; nothing when the
// main loop does not answer within a second (it may be blocked or gone).
template<typename T, typename F>
std::optional<T> ask_main(MainThread& main, F query)
{
    // On the main thread the query runs directly. Waiting there would block the very loop that has
    // to run the posted task.
    if (main.is_current())
        return query();
    // The promise is shared with the task, so one that runs after the caller has stopped waiting
    // still has a valid place for its answer.
    auto answer = std::make_shared<std::promise<std::optional<T>>>();
    auto result = answer->get_future();
    main.post([answer, query = std::move(query)]() mutable { answer->set_value(query()); });
    if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

void on_main(MainThread& main, std::function<void()> task)
{
    // On the main thread the task runs before this returns, and so ahead of tasks posted earlier
    // that are still waiting.
    if (main.is_current())
        task();
    else
        main.post(std::move(task));
}

// The main window as start-up and the window commands see it. Every GTK call
// happens on the main thread and finds the window afresh, so a handle that
// outlives the window only answers nothing.
class GtkWindowControl final : public native_window::WindowControl {
public:
    explicit GtkWindowControl(Shell::Impl& shell)
        : m_shell(shell)
    {
    }

    std::string label() const override { return WindowSpec::label; }

    std::optional<bool> is_fullscreen() override
    {
        return ask_main<bool>(m_shell.main, [shell = &m_shell]() -> std::optional<bool> {
            if (!shell->window)
                return std::nullopt;
            GdkWindow* surface = gtk_widget_get_window(shell->window);
            // A window that exists but has no surface yet answers false; the empty answer is kept
            // for a missing window or a main loop that did not reply.
            return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
        });
    }

    std::optional<bool> is_visible() override
    {
        return ask_main<bool>(m_shell.main, [shell = &m_shell]() -> std::optional<bool> {
            if (!shell->window)
                return std::nullopt;
            // This is GTK's own shown flag, so a minimized or covered window still counts as
            // visible.
            return gtk_widget_get_visible(shell->window) != FALSE;
        });
    }

    void show() override
    {
        with_window([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
    }

    void unminimize() override
    {
        with_window([](GtkWindow* window) { gtk_window_deiconify(window); });
    }

    void focus() override
    {
        with_window([](GtkWindow* window) { gtk_window_present(window); });
    }

    void evaluate_script(std::string script) override
    {
        // Unlike emit, this starts the script at once when called on the main thread.
        on_main(m_shell.main, [shell = &m_shell, script = std::move(script)] {
            if (shell->view && shell->view_alive->load())
                webkit_web_view_evaluate_javascript(shell->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    void request_close() override
    {
        // Takes the route of the close button, so the handler or the page may still hold the close
        // back.
        on_main(m_shell.main, [shell = &m_shell] { shell->close(WindowSpec::label); });
    }

    bool fit_to_work_area() override
    {
        // Does not post or wait: called from another thread it returns false without touching GTK.
        if (!m_shell.main.is_current() || !m_shell.window)
            return false;
        GdkDisplay* display = gtk_widget_get_display(m_shell.window);
        GdkWindow* surface = gtk_widget_get_window(m_shell.window);
        // Takes the monitor the window is on; failing that the primary one, since an unrealized
        // window has no surface, and finally the first in the list.
        GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
        if (!monitor)
            monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return false;
        GdkRectangle area {};
        gdk_monitor_get_workarea(monitor, &area);
        if (area.width <= 0 || area.height <= 0)
            return false;
        // For a work area of 1920 by 1040 at (0, 40), the window is asked to be 1920 by 1040 and
        // to move to (0, 40). True means that this was requested; the window manager has the last
        // word.
        gtk_window_resize(GTK_WINDOW(m_shell.window), area.width, area.height);
        gtk_window_move(GTK_WINDOW(m_shell.window), area.x, area.y);
        return true;
    }

private:
    // The task may run after this handle is gone: it holds only the shell,
    // which outlives the main loop.
    template<typename F>
    void with_window(F action)
    {
        on_main(m_shell.main, [shell = &m_shell, action] {
            if (shell->window)
                action(GTK_WINDOW(shell->window));
        });
    }

    Shell::Impl& m_shell;
};

} // namespace

struct ShellAppControl final : native_window::AppControl {
    explicit ShellAppControl(Shell::Impl& impl)
        : shell(impl)
    {
    }

    native_window::WindowPtr window(std::string_view label) override
    {
        // Reads only the atomic flag, not the window pointer, which belongs to the main thread. A
        // null result covers an unknown label as well as a view that is not built yet or already
        // gone.
        if (label != WindowSpec::label || !shell.view_alive->load())
            return nullptr;
        return std::make_shared<GtkWindowControl>(shell);
    }

    void request_exit(int code) override
    {
        // Posted even from the main thread, so the caller returns before the exit handler runs or
        // the window is destroyed.
        shell.main.post([impl = &shell, code] { impl->exit_request(code); });
    }

    bool on_main_thread() const override { return shell.main.is_current(); }

    void run_on_main(std::function<void()> task) override { on_main(shell.main, std::move(task)); }

    Shell::Impl& shell;
};

Shell::Shell(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defined here because destroying the unique_ptr to Impl requires the complete type.
Shell::~Shell() = default;

std::unique_ptr<Shell> Shell::create(int& argc, char**& argv, ShellOptions options)
{
    // The program name is the desktop entry's id, so the window's class matches
    // the installed entry and its icon.
    g_set_prgname(app_id);
    // GTK removes the options it recognizes from argc and argv. Null means that it could not
    // start, typically for want of a display.
    if (!gtk_init_check(&argc, &argv))
        return nullptr;
    g_set_application_name(WindowSpec::title);
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    // The policy has to list the digests of the scripts that are actually served, so the table and
    // its digests are chosen together: both built in, or both from the options.
    if (options.web_files.empty()) {
        impl->app.emplace(EmbeddedFiles::builtin(), content_security_policy(builtin_script_digests()));
    } else {
        impl->own_files.emplace(options.web_files);
        impl->app.emplace(*impl->own_files, content_security_policy(options.script_digests));
    }
    return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::set_dispatcher(std::shared_ptr<ipc::Dispatcher> dispatcher)
{
    // Null brings back the dispatcher without commands, so the pointer stays usable.
    m_impl->dispatcher = dispatcher ? std::move(dispatcher) : std::make_shared<NoCommands>();
}

void Shell::set_handlers(ShellHandlers handlers)
{
    // Replaces the whole set. There is no lock, and Impl reads the handlers on the main thread.
    m_impl->handlers = std::move(handlers);
}

int Shell::run()
{
    Impl* impl = m_impl.get();
    // GLib delivers these signals through the main loop, not in signal context, so the callback
    // may call handlers and GTK. The source stays installed because the exit handler can refuse,
    // and a later signal should then ask again.
    auto on_signal = +[](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->exit_request(std::nullopt);
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, on_signal, impl);
    guint interrupt = g_unix_signal_add(SIGINT, on_signal, impl);
    impl->build();
    gtk_main();
    // The sources hold a bare pointer to Impl, so they are removed as soon as the loop has ended.
    g_source_remove(term);
    g_source_remove(interrupt);
    return impl->exit_code;
}

ipc::EventSink& Shell::events()
{
    return *m_impl;
}

MainThread& Shell::main_thread()
{
    return m_impl->main;
}

native_window::AppControl& Shell::app()
{
    // Created on first use and kept, so later calls return the same object. The check takes no
    // lock.
    if (!m_app)
        m_app = std::make_unique<ShellAppControl>(*m_impl);
    return *m_app;
}

GtkWindow* Shell::gtk_window(const std::string& label)
{
    // Null before build, after the window is destroyed, and for a label other than the main
    // window's.
    return m_impl->window && label == WindowSpec::label ? GTK_WINDOW(m_impl->window) : nullptr;
}

void Shell::show_window(const std::string& label)
{
    // A task posted before run waits in the queue until the main loop starts, and by then build
    // has made the window.
    m_impl->main.post([impl = m_impl.get(), label] {
        if (impl->window && label == WindowSpec::label)
            gtk_widget_show_all(impl->window);
    });
}

void Shell::request_close(const std::string& label)
{
    m_impl->main.post([impl = m_impl.get(), label] { impl->close(label); });
}

void Shell::destroy_window(const std::string& label)
{
    // Closes without asking the handler or the page, unlike request_close.
    m_impl->main.post([impl = m_impl.get(), label] { impl->destroy(label); });
}

void Shell::request_exit(std::optional<int> code)
{
    m_impl->main.post([impl = m_impl.get(), code] { impl->exit_request(code); });
}

} // namespace velm::shell
