#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/dialogs/dialogs.h"

namespace velm::dialogs {

// Dialogs for tests: each call takes the next scripted answer, in order, and
// records what it was asked. A script step is a function, so a test can act
// while "the dialog is on screen" (clear the broker, start another dialog)
// before it answers. With no step left a dialog counts as dismissed.
class ScriptedDialogs final : public Dialogs {
public:
    using OpenStep = std::function<OpenResult(const OpenRequest&)>;
    using SaveStep = std::function<SaveResult(const SaveRequest&)>;

    void script_open(OpenStep step)
    {
        std::lock_guard lock(m_mutex);
        m_open_steps.push_back(std::move(step));
    }
    void script_open(OpenResult answer)
    {
        script_open([answer](const OpenRequest&) { return answer; });
    }
    void script_save(SaveStep step)
    {
        std::lock_guard lock(m_mutex);
        m_save_steps.push_back(std::move(step));
    }
    void script_save(SaveResult answer)
    {
        script_save([answer](const SaveRequest&) { return answer; });
    }

    std::vector<OpenRequest> open_requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_open_requests;
    }
    std::vector<SaveRequest> save_requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_save_requests;
    }

    // Local-path items for `script_open`.
    static std::vector<ChosenItem> local(const std::vector<std::filesystem::path>& paths)
    {
        std::vector<ChosenItem> items;
        for (const auto& path : paths)
            items.push_back(ChosenItem{path, "file://" + path.string()});
        return items;
    }

protected:
    OpenResult open_impl(const OpenRequest& request) override
    {
        OpenStep step;
        {
            std::lock_guard lock(m_mutex);
            m_open_requests.push_back(request);
            if (m_open_steps.empty())
                return std::nullopt;
            step = std::move(m_open_steps.front());
            m_open_steps.pop_front();
        }
        return step(request);
    }

    SaveResult save_impl(const SaveRequest& request) override
    {
        SaveStep step;
        {
            std::lock_guard lock(m_mutex);
            m_save_requests.push_back(request);
            if (m_save_steps.empty())
                return std::nullopt;
            step = std::move(m_save_steps.front());
            m_save_steps.pop_front();
        }
        return step(request);
    }

private:
    mutable std::mutex m_mutex;
    std::deque<OpenStep> m_open_steps;
    std::deque<SaveStep> m_save_steps;
    std::vector<OpenRequest> m_open_requests;
    std::vector<SaveRequest> m_save_requests;
};

} // namespace velm::dialogs
