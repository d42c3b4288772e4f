#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace velm::hub {

// The page looks at no more index entries than this.
inline constexpr std::size_t max_index_assets = 256;

// The part of a parsed index that the page reads, and nothing else: the
// top-level texts, the categories, and of the first `max_index_assets` asset
// entries their known members. A text member holds a scalar (string, number,
// boolean or null); a member of another kind is left out, as are unknown members
// and list entries of the wrong kind. What is handed on is therefore at most
// four levels deep, whatever the hub sent.
nlohmann::json index_for_page(const nlohmann::json& index);

} // namespace velm::hub
