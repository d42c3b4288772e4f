/*
 * Answers a WebKit scheme request from a byte vector without copying it: the body is wrapped in
 * GBytes, then in a stream, then in a response with status and headers.
 */
#include "platform/shell/gtk/scheme_reply.h"

#include <libsoup/soup.h>

#include "platform/shell/gtk/gobject_ptr.h"

namespace velm::shell::gtk {

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& mime,
    std::vector<std::uint8_t> body, const std::vector<std::pair<std::string, std::string>>& headers,
    std::function<void()> released)
{
    struct Owned {
        std::vector<std::uint8_t> body;
        std::function<void()> released;
    };
    // Body and callback share one heap object because WebKit may read the stream after this
    // function returns.
    auto* owned = new Owned {std::move(body), std::move(released)};
    gsize size = owned->body.size();
    // The free function runs when the last reference to the bytes goes. It calls `released`, if
    // set, before deleting the body.
    GBytes* bytes = g_bytes_new_with_free_func(owned->body.data(), size,
        [](gpointer data) {
            auto* body_owner = static_cast<Owned*>(data);
            if (body_owner->released)
                body_owner->released();
            delete body_owner;
        },
        owned);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);

    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    // Once headers are given WebKit takes the type from them, not from the call above.
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(soup_headers, "Content-Type", mime.c_str());
    for (const auto& [name, value] : headers)
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace velm::shell::gtk
