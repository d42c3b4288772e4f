// The URL rules: hub and library allow-lists, redirect resolution, the app's
// own scheme URLs.
#include "hub/hub_url_policy.h"
#include "library/asset_url_policy.h"
#include "library/url_reference.h"
#include "platform/shell/app_scheme.h"
#include "platform/shell/ipc_transport.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto parts = velm::fuzz::fields(velm::fuzz::as_text(data, size));
    const std::string& url = parts[0];
    (void)velm::hub::is_allowed_hub_download_url(url);
    (void)velm::hub::valid_hub_file_name(url);
    (void)velm::library::is_allowed_library_url(url);
    (void)velm::shell::parse_scheme_uri(url);
    (void)velm::shell::ipc_command_from_uri(url);
    if (parts.size() > 1) {
        (void)velm::hub::resolve_redirect(url, parts[1]);
        // A resolved reference keeps the base's scheme or brings its own.
        if (auto resolved = velm::library::resolve_url_reference(url, parts[1]))
            velm::fuzz::check(resolved->find(':') != std::string::npos);
    }
    return 0;
}
