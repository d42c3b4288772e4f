// The native half of a claim: building the frame of a 16 MiB document, and the
// whole command path (argument check, guard, claim, frame, hand-over) with the
// pool job run inline. The page's side of the claim needs the real transport
// and is not measured here.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_io/claim_frame.h"
#include "lib/command_table.h"
#include "lib/commands.h"

// Counts large allocations, to show how many copies of the document one claim makes.
namespace {
std::atomic<std::size_t> g_large_allocations{0};
std::atomic<std::size_t> g_large_bytes{0};
constexpr std::size_t large = 1024 * 1024;
} // namespace

// GCC cannot tell that these replace the global pair and warns that free() meets
// a pointer from operator new; both sides are ours and use malloc and free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (size >= large) {
        g_large_allocations.fetch_add(1, std::memory_order_relaxed);
        g_large_bytes.fetch_add(size, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

#pragma GCC diagnostic pop

namespace {

using namespace velm;

constexpr std::size_t document_size = 16 * 1024 * 1024;

std::vector<std::uint8_t> document_bytes()
{
    std::vector<std::uint8_t> bytes(document_size);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131);
    return bytes;
}

void BM_EncodeClaimFrame(benchmark::State& state)
{
    auto bytes = document_bytes();
    for (auto _ : state) {
        auto frame = file_io::encode_binary_claim_frame("native-1-1-0123456789abcdef", "判决书.velm", bytes);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_size));
}
BENCHMARK(BM_EncodeClaimFrame)->Unit(benchmark::kMillisecond);

// Takes the frame as the shell would: by moving the vector.
class SinkResponder final : public ipc::Responder {
public:
    void json(std::string) override {}
    void bytes(std::vector<std::uint8_t> body) override { frame = std::move(body); }
    void reject(std::string) override {}
    std::vector<std::uint8_t> frame;
};

void BM_ClaimSelectionBytesThroughTable(benchmark::State& state)
{
    lib::InlineExecutor pool;
    lib::CommandTable table{pool};
    file_io::FileState files;
    auto document = file_io::make_bytes(document_bytes());
    table.add(lib::command_spec("claim_selection_bytes", [files](const lib::Call& call) mutable -> lib::Reply {
        return file_io::claim_selection_bytes(files, call.args.text("selectionId"));
    }));
    const shell::CallerWindow caller{"main", "velm-reader://localhost/index.html"};
    std::size_t allocations = 0;
    std::size_t allocated = 0;

    for (auto _ : state) {
        state.PauseTiming();
        auto selected = files.stage(file_io::prefixes::selected, file_io::OriginalFile{"判决书.velm", document, {}});
        auto body = nlohmann::json{{"selectionId", selected.selection_id}}.dump();
        auto responder = std::make_shared<SinkResponder>();
        auto allocations_before = g_large_allocations.load();
        auto bytes_before = g_large_bytes.load();
        state.ResumeTiming();

        table.dispatch({"claim_selection_bytes", std::move(body), caller}, responder);
        benchmark::DoNotOptimize(responder->frame.data());

        state.PauseTiming();
        allocations += g_large_allocations.load() - allocations_before;
        allocated += g_large_bytes.load() - bytes_before;
        if (responder->frame.size() < document_size)
            state.SkipWithError("claim did not answer a document frame");
        files.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_size));
    const auto claims = static_cast<double>(state.iterations());
    state.counters["large_allocs_per_claim"] = static_cast<double>(allocations) / claims;
    state.counters["MiB_allocated_per_claim"] = static_cast<double>(allocated) / claims / large;
}
BENCHMARK(BM_ClaimSelectionBytesThroughTable)->Unit(benchmark::kMillisecond);

} // namespace
