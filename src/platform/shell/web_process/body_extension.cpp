// The reader's web process extension. WebKit loads it into the web process; it
// takes large reply bodies (a claimed document) that the shell hands over as one
// shared memory file, instead of the 8 KiB pieces a custom-scheme response is
// read in, and gives them to the page's bridge as one ArrayBuffer, copied in
// over a few turns of the main loop. The ipc
// request itself, with every check of the sender, still goes through the ipc
// scheme; only its body travels this way, and only when this extension says it
// delivered it. Anything unexpected is refused, and the shell then sends the
// body through the scheme as before. It also sets the process's JavaScript
// engine to small heaps (see prefer_small_heaps).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/shell/body_handover.h"

namespace {

using namespace velm::shell;

// The body is copied into the page's buffer this much at a time, one piece
// per turn of the web process's main loop, so the page keeps running between
// pieces instead of waiting for one long copy.
constexpr std::size_t fill_piece = 1u << 20;

// One body on its way into the page: the mapped memory file, the page's
// buffer (not visible to the page's scripts until it is handed to the bridge)
// with a byte view of it, the piece each part is copied through, and the
// message to answer.
//
// The page's buffer is written only through the view, never through a
// pointer to its data: JavaScriptCore pins a buffer whose data pointer was
// handed out, and a pinned buffer can never be detached, so the page could
// not let go of the document's bytes (11 MiB and more) until its next full
// collection. The piece is the one buffer pinned, and it is small.
struct Delivery {
    WebKitUserMessage* message = nullptr;
    JSCContext* context = nullptr;
    JSCValue* buffer = nullptr;
    JSCValue* view = nullptr;
    JSCValue* piece = nullptr;
    std::uint8_t* piece_data = nullptr;
    std::string token;
    const std::uint8_t* mapped = nullptr;
    std::size_t size = 0;
    std::size_t filled = 0;
    bool answered = false;

    ~Delivery()
    {
        if (!answered)
            answer(false);
        if (piece)
            g_object_unref(piece);
        if (view)
            g_object_unref(view);
        if (buffer)
            g_object_unref(buffer);
        if (context)
            g_object_unref(context);
        if (mapped)
            munmap(const_cast<std::uint8_t*>(mapped), size);
        g_object_unref(message);
    }

    void answer(bool delivered)
    {
        answered = true;
        webkit_user_message_send_reply(message, webkit_user_message_new(delivered ? handover_taken : handover_refused, nullptr));
    }
};

// The bridge of the page's main world, or null.
JSCValue* bridge_of(JSCContext* context)
{
    JSCValue* bridge = jsc_context_get_value(context, "__VELM__");
    if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, handover_function))
        return bridge;
    g_object_unref(bridge);
    return nullptr;
}

bool hand_to_bridge(Delivery& delivery)
{
    JSCValue* bridge = bridge_of(delivery.context);
    if (!bridge)
        return false;
    JSCValue* answer = jsc_value_object_invoke_method(bridge, handover_function, G_TYPE_STRING, delivery.token.c_str(),
        JSC_TYPE_VALUE, delivery.buffer, G_TYPE_NONE);
    bool taken = answer && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer)
        && !jsc_context_get_exception(delivery.context);
    jsc_context_clear_exception(delivery.context);
    if (answer)
        g_object_unref(answer);
    g_object_unref(bridge);
    return taken;
}

// Copies the next part of the body into the page's buffer: into the piece,
// then through the view's `set` at the part's offset (the last, shorter part
// through a view of the piece's start). False when the buffer or the page's
// objects are not what they were.
bool copy_part(Delivery& delivery, std::size_t length)
{
    if (jsc_value_array_buffer_get_size(delivery.buffer) != delivery.size)
        return false;
    std::memcpy(delivery.piece_data, delivery.mapped + delivery.filled, length);
    JSCValue* source = length == fill_piece
        ? JSC_VALUE(g_object_ref(delivery.piece))
        : jsc_value_object_invoke_method(delivery.piece, "subarray", G_TYPE_DOUBLE, 0.0, G_TYPE_DOUBLE,
              static_cast<double>(length), G_TYPE_NONE);
    bool copied = false;
    if (source && jsc_value_is_typed_array(source) && jsc_value_typed_array_get_length(source) == length) {
        JSCValue* result = jsc_value_object_invoke_method(delivery.view, "set", JSC_TYPE_VALUE, source, G_TYPE_DOUBLE,
            static_cast<double>(delivery.filled), G_TYPE_NONE);
        copied = result && !jsc_context_get_exception(delivery.context);
        if (result)
            g_object_unref(result);
    }
    jsc_context_clear_exception(delivery.context);
    if (source)
        g_object_unref(source);
    return copied;
}

gboolean fill(gpointer data)
{
    auto& delivery = *static_cast<Delivery*>(data);
    std::size_t length = std::min(fill_piece, delivery.size - delivery.filled);
    if (!copy_part(delivery, length)) {
        delivery.answer(false);
        return G_SOURCE_REMOVE;
    }
    delivery.filled += length;
    if (delivery.filled < delivery.size)
        return G_SOURCE_CONTINUE;
    delivery.answer(hand_to_bridge(delivery));
    return G_SOURCE_REMOVE;
}

// Starts filling the page's buffer from `fd`; false (and nothing started) when
// anything does not fit.
bool start(WebKitWebPage* page, WebKitUserMessage* message, const char* token, int fd, std::uint64_t size)
{
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size)
        return false;
    // Deprecated with no replacement in this API version; the page here is one
    // local main frame, which is the one the bridge lives in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    if (!frame)
        return false;
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* bridge = bridge_of(context);
    if (!bridge) {
        g_object_unref(context);
        return false;
    }
    g_object_unref(bridge);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        g_object_unref(context);
        return false;
    }

    auto delivery = std::make_unique<Delivery>();
    delivery->message = WEBKIT_USER_MESSAGE(g_object_ref(message));
    delivery->context = context;
    delivery->token = token;
    delivery->mapped = static_cast<const std::uint8_t*>(mapped);
    delivery->size = size;
    // The page's own ArrayBuffer: JavaScriptCore refuses buffers over memory it
    // did not allocate.
    JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
    delivery->buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
    g_object_unref(constructor);
    jsc_context_clear_exception(context);
    if (!delivery->buffer || !jsc_value_is_array_buffer(delivery->buffer)) {
        delivery->answered = true; // the caller answers
        return false;
    }
    delivery->view = jsc_value_new_typed_array_with_buffer(delivery->buffer, JSC_TYPED_ARRAY_UINT8, 0, -1);
    delivery->piece = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, std::min(fill_piece, size));
    jsc_context_clear_exception(context);
    gsize piece_length = 0;
    if (delivery->piece && jsc_value_is_typed_array(delivery->piece))
        delivery->piece_data = static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(delivery->piece, &piece_length));
    if (!delivery->view || !jsc_value_is_typed_array(delivery->view) || !delivery->piece_data
        || piece_length != std::min(fill_piece, size)) {
        delivery->answered = true; // the caller answers
        return false;
    }
    // Below the priority of the page's own work, so that work goes first.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE + 20, fill, delivery.release(), [](gpointer data) {
        delete static_cast<Delivery*>(data);
    });
    return true;
}

gboolean user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), handover_message) != 0)
        return FALSE;
    bool started = false;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)")) && fds
        && g_unix_fd_list_get_length(fds) == 1) {
        const char* token = nullptr;
        guint64 size = 0;
        g_variant_get(parameters, "(&st)", &token, &size);
        int fd = g_unix_fd_list_get(fds, 0, nullptr);
        if (fd >= 0) {
            if (size > 0 && size <= max_handover_bytes)
                started = start(page, message, token, fd, size);
            close(fd);
        }
    }
    if (!started)
        webkit_user_message_send_reply(message, webkit_user_message_new(handover_refused, nullptr));
    return TRUE;
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(user_message), nullptr);
}

// JavaScriptCore's small-heap mode for this process's engines (the page's and
// its workers'): their heaps collect sooner instead of growing ahead of the
// program, which keeps the web process a fifth smaller while a large document
// is admitted and about a third smaller once it is open, for a few percent
// more time in the open. Set here, before the process's first script runs;
// the engine's own environment variable, when given, is left to decide.
void prefer_small_heaps()
{
    constexpr const char* option = "forceMiniVMMode";
    if (std::getenv("JSC_forceMiniVMMode"))
        return;
    if (!jsc_options_set_boolean(option, TRUE))
        g_warning("JavaScriptCore has no option %s; the page's heap grows as the engine decides", option);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    prefer_small_heaps();
    g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}
