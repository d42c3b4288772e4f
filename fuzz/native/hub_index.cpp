// The hub index as it arrives from the network, through the command body that
// builds the page's reply (and serialises it, as the IPC layer does).
#include <cstddef>
#include <cstdint>

#include "hub/hub_commands.h"
#include "hub/hub_url_policy.h"

namespace {

class OneAnswer final : public velm::hub::HubTransport {
public:
    OneAnswer(const std::uint8_t* data, std::size_t size) : m_bytes(data, data + size) {}

private:
    velm::hub::BytesResult get_bytes_impl(std::string_view, std::size_t limit, velm::hub::Mode) override
    {
        if (m_bytes.empty())
            return std::unexpected(std::string("reader.hub.empty-response"));
        if (m_bytes.size() > limit)
            return std::unexpected(std::string("reader.hub.size-limit"));
        return m_bytes;
    }
    std::vector<std::uint8_t> m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OneAnswer transport(data, size);
    auto reply = velm::hub::fetch_hub_index(transport);
    (void)reply.dump();
    return 0;
}
