// An agent's existing configuration file (JSON or TOML) merged with our entry.
// The first byte picks the format; the rest is the file.
#include "agent_config/json_merge.h"
#include "agent_config/toml_merge.h"
#include "lib/incoming_paths.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velm::agent_config;
    if (size == 0)
        return 0;
    auto text = velm::fuzz::as_text(data + 1, size - 1);
    if (!velm::lib::is_valid_utf8(text))
        return 0;
    const std::vector<std::string> paths{"/home/a/Library/Application Support/VELM Reader/a.velm", "/tmp/b \"q\".velm"};
    std::vector<std::string> warnings;
    switch (data[0] % 3) {
    case 0: {
        auto merged = merge_json_config(text, TargetFormat::McpServersJson, "velm-reader", paths, warnings);
        // Merging into our own output changes nothing.
        if (merged) {
            std::vector<std::string> again_warnings;
            auto again = merge_json_config(*merged, TargetFormat::McpServersJson, "velm-reader", paths, again_warnings);
            velm::fuzz::check(again && *again == *merged);
        }
        break;
    }
    case 1:
        (void)merge_json_config(text, TargetFormat::OpencodeJson, "velm-reader", paths, warnings);
        break;
    default: {
        auto merged = merge_codex_toml(text, "velm-reader", paths, warnings);
        if (merged) {
            std::vector<std::string> again_warnings;
            auto again = merge_codex_toml(*merged, "velm-reader", paths, again_warnings);
            velm::fuzz::check(again.has_value());
        }
        break;
    }
    }
    return 0;
}
