#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hub/hub_transport.h"
#include "platform/http/fake_client.h"

namespace velm::hub::test {

inline const std::string index_url = "https://hub.velm-reader.app/index.json";
inline const std::string primary = "https://github.com/o/r/releases/download/v1/work.velm";
inline const std::string fallback = "https://raw.githubusercontent.com/o/r/main/work.velm";
inline const std::string mirror = "https://objects.githubusercontent.com/release/1?sig=abc";

// A small stand-in for a document: the ZIP local-header signature, then text.
inline std::string zip_body(const std::string& tail = "rest of the document")
{
    return std::string("PK\x03\x04", 4) + tail;
}

// A transport over a fake client that records how many clients were built.
struct FakeNetwork {
    std::shared_ptr<http::FakeClient> client = std::make_shared<http::FakeClient>();
    int clients_built = 0;
    bool can_build = true;

    HttpHubTransport transport()
    {
        return HttpHubTransport([this]() -> std::shared_ptr<http::Client> {
            if (!can_build)
                return nullptr;
            ++clients_built;
            return client;
        });
    }
};

} // namespace velm::hub::test
