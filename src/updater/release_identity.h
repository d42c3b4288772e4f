#pragma once

#include <string_view>

namespace velm::updater {

// What this build says about itself: the release it belongs to and the key its
// updates must be signed with. The values are build settings; they are
// compiled into one small object of their own, generated at configure time.

// The release version, three dot-separated numbers ("0.3.10").
std::string_view app_version();
// The build number of the release.
unsigned app_build();
// The identifier every release tree of this program carries in release.json.
std::string_view app_identifier();
// The Ed25519 public key (64 hex digits) that signs release trees, or empty
// when the build was made without one; such a build never installs updates.
std::string_view update_public_key_hex();

} // namespace velm::updater
