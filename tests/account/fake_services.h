/*
 * Gives tests a base class in which each request returns the same configuration fault at once,
 * with no network or waiting. A derived class overrides just the calls its flow should make, so an
 * unexpected call shows up as that fault instead of passing unnoticed.
 */
#pragma once

#include "account/service_client.h"

namespace velm::account::test {

// A ready service whose every request fails as if unconfigured; tests
// override the requests they expect.
class NoServices : public Services {
public:
    bool ready() const override { return true; }
    // Time stands still at zero; a class that hands out tokens with an expiry should override this
    // too, so both use the same clock.
    std::uint64_t now() const override { return 0; }

    // An unexpected<Fault> converts to an Outcome of any value type, so one helper serves requests
    // that return nothing, tokens or a sign-in.
    static std::unexpected<Fault> no() { return std::unexpected(Fault { reason::configuration_required }); }
    Outcome<void> send_otp(Region, std::string_view, Language) const override { return no(); }
    Outcome<SignIn> verify_otp(Region, std::string_view, std::string_view, bool) const override { return no(); }
    Outcome<SignIn> password_login(Region, std::string_view, std::string_view, std::optional<std::string_view>) const override { return no(); }
    Outcome<void> register_precheck(Region, std::string_view, std::string_view) const override { return no(); }
    Outcome<CodeSent> register_send_phone_otp(Region, std::string_view, std::string_view, Language) const override { return no(); }
    Outcome<CodeSent> register_send_email_otp(Region, std::string_view, std::string_view, bool, bool, Language) const override { return no(); }
    // Parameters stay unnamed because the answer does not depend on them. The override keyword
    // turns a changed signature in the base class into a compile error instead of a silently
    // unused method.
    Outcome<SignIn> register_complete(Region, std::string_view, std::string_view, std::optional<std::string_view>, std::string_view, bool, bool,
        std::optional<std::string_view>, Language) const override { return no(); }
    Outcome<CodeSent> reset_password_send(Region, std::string_view, Language) const override { return no(); }
    Outcome<std::optional<SignIn>> reset_password_complete(Region, std::string_view, std::string_view, std::string_view,
        std::optional<std::string_view>) const override { return no(); }
    Outcome<CodeSent> bind_phone_send(Region, std::string_view, std::string_view, std::string_view, Language) const override { return no(); }
    Outcome<std::optional<SignIn>> bind_phone_complete(Region, std::string_view, std::string_view, std::string_view, std::string_view,
        std::optional<std::string_view>, Language) const override { return no(); }
    Outcome<Tokens> exchange(Region, std::string_view, std::string_view, std::string_view) const override { return no(); }
    Outcome<Identity> me(Region, std::string_view) const override { return no(); }
    Outcome<Tokens> refresh(Region, std::string_view) const override { return no(); }
    Outcome<void> logout(Region, const Credentials&) const override { return no(); }
    Outcome<std::pair<Region, Language>> resolve_service(Region, Language) const override { return no(); }
    // The timeout is ignored and the fault comes back immediately, so tests do not wait for it.
    Outcome<std::pair<Region, Language>> resolve_service_with_timeout(Region, Language, std::chrono::milliseconds) const override { return no(); }
    // Returns a plain optional with no room for a fault, so failure is expressed as an absent
    // region.
    std::optional<Region> resolve_website_region(Language) const override { return std::nullopt; }
};

} // namespace velm::account::test
