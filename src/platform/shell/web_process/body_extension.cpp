// The reader's web process extension. WebKit loads it into the web process; it
// takes large reply bodies (a claimed document) that the shell hands over as one
// shared memory file, instead of the 8 KiB pieces a custom-scheme response is
// read in, and gives them to the page's bridge as one ArrayBuffer. The ipc
// request itself, with every check of the sender, still goes through the ipc
// scheme; only its body travels this way, and only when this extension says it
// delivered it. Anything unexpected is refused, and the shell then sends the
// body through the scheme as before.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/shell/body_handover.h"

namespace {

using namespace velm::shell;

bool deliver(WebKitWebPage* page, const char* token, int fd, std::uint64_t size)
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
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return false;

    bool delivered = false;
    JSCContext* context = webkit_frame_get_js_context(frame);
    JSCValue* bridge = jsc_context_get_value(context, "__VELM__");
    JSCValue* constructor = jsc_context_get_value(context, "ArrayBuffer");
    if (jsc_value_is_object(bridge) && jsc_value_object_has_property(bridge, handover_function)) {
        // The page's own ArrayBuffer, filled once: JavaScriptCore refuses
        // buffers over memory it did not allocate.
        JSCValue* buffer = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
        gsize length = 0;
        void* target = buffer && jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &length) : nullptr;
        if (target && length == size) {
            std::memcpy(target, mapped, size);
            JSCValue* answer = jsc_value_object_invoke_method(bridge, handover_function, G_TYPE_STRING, token,
                JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
            delivered = answer && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer)
                && !jsc_context_get_exception(context);
            if (answer)
                g_object_unref(answer);
        }
        if (buffer)
            g_object_unref(buffer);
    }
    jsc_context_clear_exception(context);
    g_object_unref(constructor);
    g_object_unref(bridge);
    g_object_unref(context);
    munmap(mapped, size);
    return delivered;
}

gboolean user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), handover_message) != 0)
        return FALSE;
    bool delivered = false;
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
                delivered = deliver(page, token, fd, size);
            close(fd);
        }
    }
    webkit_user_message_send_reply(message,
        webkit_user_message_new(delivered ? handover_taken : handover_refused, nullptr));
    return TRUE;
}

void page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(user_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(page_created), nullptr);
}
