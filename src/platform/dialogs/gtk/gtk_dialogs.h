#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dialogs/dialogs.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileFilter GtkFileFilter;

namespace velm::dialogs {

// The native dialogs over GtkFileChooserNative. GTK runs on the main thread
// only: a call from another thread (a pool job) hands the request to the main
// loop and waits for the user's answer; a call on the main thread runs the
// dialog in a nested loop.
class GtkDialogs final : public Dialogs {
public:
    // Finds the GtkWindow of a window label, or null; called on the main thread.
    using WindowLookup = std::function<GtkWindow*(const std::string& label)>;

    explicit GtkDialogs(WindowLookup lookup);
    ~GtkDialogs() override;
    GtkDialogs(const GtkDialogs&) = delete;
    GtkDialogs& operator=(const GtkDialogs&) = delete;

    // Answers every waiting or visible dialog as dismissed and every later
    // one at once, so no pool job waits for a main loop that has stopped.
    // Call on the main thread before the loop ends.
    void close_all();

protected:
    OpenResult open_impl(const OpenRequest& request) override;
    SaveResult save_impl(const SaveRequest& request) override;

public:
    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// A new GtkFileFilter (floating reference) named `filter.name` that accepts
// its extension in any letter case.
GtkFileFilter* make_file_filter(const FileFilter& filter);

} // namespace velm::dialogs
