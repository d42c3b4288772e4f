// Command-line arguments and file URLs handed to the program from outside.
#include "lib/incoming_paths.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velm::lib;
    auto text = velm::fuzz::as_text(data, size);
    (void)is_valid_utf8(text);
    // A URL that is turned into a path must give an absolute one; a refused URL is fine.
    auto url = file_url_to_path(text);
    if (url)
        velm::fuzz::check(url->is_absolute());
    auto args = velm::fuzz::fields(text);
    auto paths = collect_cli_velm_paths(args);
    // The same NUL-separated fields serve as command-line arguments and as a batch of paths.
    std::vector<fs::path> batch(args.begin(), args.end());
    auto kept = filter_velm_paths(batch);
    // The filter may drop paths but not add any, and what it keeps must have the extension.
    velm::fuzz::check(kept.size() <= batch.size());
    for (const auto& path : kept)
        velm::fuzz::check(has_velm_extension(path));
    if (auto described = describe_rejected_paths(batch))
        (void)described->dump();
    return 0;
}
