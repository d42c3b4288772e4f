#pragma once

#include <memory>
#include <string>
#include <utility>

#include "account/account_state.h"
#include "lib/ipc.h"
#include "library/library_state.h"

namespace velm::lib {

// What start-up and shutdown need from the account state: its set-up calls, and
// the pending credential work that holds an exit or a window close back.
// Registered as a managed state in the account's place in the start-up order.
class AccountHooks {
public:
    virtual ~AccountHooks() = default;

    // A credential erase ("forget") has been started and has not finished.
    virtual bool has_pending_forget() = 0;
    // A credential write ("persist") has been started and has not finished.
    virtual bool has_pending_persist() = 0;
    // Block until the pending forget has finished (at once when there is none).
    virtual void wait_for_pending_forget() = 0;
    // Block until the pending persist has finished; the account bounds this wait.
    virtual void wait_for_pending_persist() = 0;
    // The page or the window is gone: stop account jobs and drop page state.
    virtual void dispose() = 0;
    // Once, from the setup step: restore stored credentials.
    virtual void initialize() = 0;
    virtual bool has_enabled_regions() = 0;
    // Resolve the website region ahead of its first use (on a thread of its own).
    virtual void warm_website_region() = 0;
};

// The account stand-in until the account state exists: nothing is ever pending
// and every call does nothing.
class NoAccount : public AccountHooks {
public:
    bool has_pending_forget() override { return false; }
    bool has_pending_persist() override { return false; }
    void wait_for_pending_forget() override {}
    void wait_for_pending_persist() override {}
    void dispose() override {}
    void initialize() override {}
    bool has_enabled_regions() override { return false; }
    void warm_website_region() override {}
};

// Start-up's view of the real account state. Snapshots go to `events` from
// `initialize` on.
class AccountStateHooks : public AccountHooks {
public:
    AccountStateHooks(account::AccountState state, std::shared_ptr<ipc::EventSink> events)
        : m_state(std::move(state))
        , m_events(std::move(events))
    {
    }

    const account::AccountState& state() const { return m_state; }

    bool has_pending_forget() override { return m_state.has_pending_forget(); }
    bool has_pending_persist() override { return m_state.has_pending_persist(); }
    void wait_for_pending_forget() override { (void)m_state.wait_for_pending_forget(); }
    void wait_for_pending_persist() override { (void)m_state.wait_for_pending_persist(); }
    void dispose() override { (void)m_state.dispose(); }
    void initialize() override { (void)m_state.initialize(m_events); }
    bool has_enabled_regions() override { return m_state.has_enabled_regions(); }
    void warm_website_region() override { m_state.warm_website_region(); }

private:
    account::AccountState m_state;
    std::shared_ptr<ipc::EventSink> m_events;
};

// The account's active region, as the library orders its sources by it.
class AccountRegion : public library::RegionSource {
public:
    explicit AccountRegion(account::AccountState state)
        : m_state(std::move(state))
    {
    }

protected:
    std::string active_region_impl() const override { return std::string(m_state.active_region_str()); }

private:
    account::AccountState m_state;
};

} // namespace velm::lib
