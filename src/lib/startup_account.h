#pragma once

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

} // namespace velm::lib
