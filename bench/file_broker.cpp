// The broker's costs for the largest document (16 MiB): staging and claiming
// (which share the immutable buffer, so the time under the lock does not grow
// with the document), the JSON claim with its base64 text, reading a chosen
// file and saving an original.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "file_io/file_commands.h"
#include "file_io/file_state.h"
#include "file_io/private_files.h"

namespace {

using namespace velm::file_io;
namespace fs = std::filesystem;

// The fill is i * 131 cut to a byte, so index 2 holds 262 - 256 = 6. As 131 is odd, the pattern
// runs through 256 different values before it repeats.
Bytes document(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131);
    return make_bytes(std::move(bytes));
}

fs::path scratch_dir()
{
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // string that outlives the call.
    std::string pattern = (fs::temp_directory_path() / "velm-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

void stage_and_claim(benchmark::State& state)
{
    FileState broker;
    // range(0) is the Arg value given at registration, 1024 or 16777216 bytes. The buffer is built
    // once, outside the timed loop.
    const auto bytes = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto selected = broker.stage_sample(OriginalFile{"doc.velm", bytes, std::nullopt});
        auto claimed = broker.claim(selected.selection_id);
        benchmark::DoNotOptimize(claimed);
        // Emptying the broker is left out of the time, and it keeps stagings from piling up over
        // the iterations.
        state.PauseTiming();
        broker.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(stage_and_claim)->Arg(1024)->Arg(16 << 20);

void claim_selection_json(benchmark::State& state)
{
    FileState broker;
    const auto bytes = document(16 << 20);
    for (auto _ : state) {
        state.PauseTiming();
        // Staged anew in each pass, with the clock stopped, so the claim has a current selection
        // id and is timed alone.
        auto selected = broker.stage_sample(OriginalFile{"doc.velm", bytes, std::nullopt});
        state.ResumeTiming();
        auto reply = claim_selection(broker, selected.selection_id);
        benchmark::DoNotOptimize(reply);
    }
    // Counts document bytes, not the base64 text, which is about a third longer.
    state.SetBytesProcessed(state.iterations() * (16 << 20));
}
BENCHMARK(claim_selection_json)->Unit(benchmark::kMillisecond);

void read_chosen_file(benchmark::State& state)
{
    const auto dir = scratch_dir();
    // Written once before the loop, so the loop times reading only.
    const auto path = dir / "doc.velm";
    (void)write_atomic_original(path, *document(16 << 20));
    for (auto _ : state) {
        auto read = read_document(path, "selected.velm");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(state.iterations() * (16 << 20));
    fs::remove_all(dir);
}
BENCHMARK(read_chosen_file)->Unit(benchmark::kMillisecond);

void save_original_file(benchmark::State& state)
{
    const auto dir = scratch_dir();
    const auto bytes = document(16 << 20);
    for (auto _ : state) {
        // The target name stays the same, so from the second pass on the save meets an existing
        // file.
        auto result = write_atomic_original(dir / "copy.velm", *bytes);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * (16 << 20));
    fs::remove_all(dir);
}
BENCHMARK(save_original_file)->Unit(benchmark::kMillisecond);

} // namespace
