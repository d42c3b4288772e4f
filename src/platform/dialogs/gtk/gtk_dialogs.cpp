/*
 * Runs the GTK open and save dialogs for callers on the main thread or on others. open_impl and
 * save_impl copy a request into a Pending and pass it to Impl::run, which records it as waiting,
 * gets show to run on the main thread and blocks on the request's promise. The dialog's response
 * signal or Impl::close fulfils that promise, whichever comes first. Impl::mutex guards closed and
 * waiting, while each Pending has its own mutex for its answer.
 */
#include "platform/dialogs/gtk/gtk_dialogs.h"

#include <future>
#include <mutex>
#include <set>
#include <utility>

#include <gtk/gtk.h>

#include "platform/dialogs/file_pattern.h"

namespace velm::dialogs {

namespace {

// One dialog request from its submission to its answer.
struct Pending {
    bool save = false;
    std::string title;
    std::string suggested_name;
    std::string parent;
    FileFilter filter;
    bool multiple = false;

    // Main thread only: the dialog while it is on screen.
    GtkFileChooserNative* dialog = nullptr;

    std::mutex mutex;
    bool answered = false;
    std::promise<OpenResult> promise;

    // The first answer wins; later ones are ignored.
    void answer(OpenResult result)
    {
        std::lock_guard lock(mutex);
        if (answered)
            return;
        // A promise accepts one value and set_value throws on a second, so the flag is checked and
        // set under the same lock.
        answered = true;
        promise.set_value(std::move(result));
    }

    bool is_answered()
    {
        std::lock_guard lock(mutex);
        return answered;
    }
};

using PendingPtr = std::shared_ptr<Pending>;

ChosenItem chosen_item(GFile* file)
{
    ChosenItem item;
    // g_file_get_path returns null for a location with no local path, which leaves item.path
    // empty.
    if (g_autofree gchar* path = g_file_get_path(file))
        item.path = std::filesystem::path(path);
    if (g_autofree gchar* uri = g_file_get_uri(file))
        item.uri = uri;
    return item;
}

OpenResult collect(GtkFileChooser* chooser)
{
    std::vector<ChosenItem> items;
    // The caller owns both the list and a reference on each file, so both are released below.
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* node = files; node; node = node->next)
        items.push_back(chosen_item(G_FILE(node->data)));
    g_slist_free_full(files, g_object_unref);
    return items;
}

void release_dialog(Pending& pending)
{
    // Clearing the pointer first makes a second release do nothing, for example when close follows
    // a response.
    if (auto* dialog = std::exchange(pending.dialog, nullptr)) {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
        g_object_unref(dialog);
    }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto& pending = **static_cast<PendingPtr*>(data);
    if (response == GTK_RESPONSE_ACCEPT)
        pending.answer(collect(GTK_FILE_CHOOSER(dialog)));
    else
        pending.answer(std::nullopt);
    // Comes after the answer, because collect still reads the chooser that this destroys.
    release_dialog(pending);
}

} // namespace

struct GtkDialogs::Impl {
    WindowLookup lookup;
    std::mutex mutex;
    bool closed = false;
    // Requests that run has accepted and not yet finished; close needs them to wake their callers.
    std::set<PendingPtr> waiting;

    // Main thread: puts the dialog on screen; its response answers `pending`.
    void show(const PendingPtr& pending)
    {
        // close may have answered the request while it sat in the main loop's queue.
        if (pending->is_answered())
            return;
        GtkWindow* parent = lookup ? lookup(pending->parent) : nullptr;
        auto action = pending->save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
        auto* dialog = gtk_file_chooser_native_new(pending->title.c_str(), parent, action,
                                                   pending->save ? "_Save" : "_Open", "_Cancel");
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // The chooser takes over the filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(chooser, make_file_filter(pending->filter));
        // Lets the user pick locations that are not local files, which chosen_item then describes
        // by their uri.
        gtk_file_chooser_set_local_only(chooser, FALSE);
        if (pending->save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, pending->suggested_name.c_str());
        } else {
            gtk_file_chooser_set_select_multiple(chooser, pending->multiple);
        }
        // The handler has its own PendingPtr, which GLib deletes with the closure, so the request
        // stays alive for as long as a response can arrive.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(on_response), new PendingPtr(pending),
            [](gpointer data, GClosure*) { delete static_cast<PendingPtr*>(data); }, GConnectFlags(0));
        pending->dialog = dialog;
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    OpenResult run(const PendingPtr& pending, const std::shared_ptr<Impl>& self)
    {
        {
            std::lock_guard lock(mutex);
            // Checked under the same lock as the insert: a request is either refused here or found
            // by close, so none is left out.
            if (closed)
                return std::nullopt;
            waiting.insert(pending);
        }
        auto answer = pending->promise.get_future();
        if (g_main_context_is_owner(g_main_context_default())) {
            // Already on the main thread: keep the loop turning until the answer.
            show(pending);
            // A wait of zero seconds only polls; the blocking iteration below dispatches the
            // events that lead to a response.
            while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                g_main_context_iteration(nullptr, TRUE);
        } else {
            // Owns both objects, so the callback can still run after GtkDialogs is gone; show then
            // finds the request answered and returns.
            struct Job {
                std::shared_ptr<Impl> impl;
                PendingPtr pending;
            };
            // An idle source always runs in the main loop; g_main_context_invoke
            // could run it right here when the loop is not running.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    auto* job = static_cast<Job*>(data);
                    job->impl->show(job->pending);
                    return G_SOURCE_REMOVE;
                },
                new Job{self, pending}, [](gpointer data) { delete static_cast<Job*>(data); });
        }
        // Waits without holding the mutex, which close needs before it can answer.
        auto result = answer.get();
        std::lock_guard lock(mutex);
        waiting.erase(pending);
        return result;
    }

    // Answers everything as dismissed; `on_main` also takes visible dialogs down.
    void close(bool on_main)
    {
        std::set<PendingPtr> all;
        {
            std::lock_guard lock(mutex);
            closed = true;
            // Works on a copy so that the mutex is free while answering: each woken run takes it
            // to erase its own entry.
            all = waiting;
        }
        for (const auto& pending : all) {
            pending->answer(std::nullopt);
            if (on_main)
                release_dialog(*pending);
        }
    }
};

GtkDialogs::GtkDialogs(WindowLookup lookup)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->lookup = std::move(lookup);
}

GtkDialogs::~GtkDialogs()
{
    // Wakes the waiting callers but does not touch a visible dialog; close_all takes those down as
    // well.
    m_impl->close(false);
}

void GtkDialogs::close_all()
{
    m_impl->close(true);
}

OpenResult GtkDialogs::open_impl(const OpenRequest& request)
{
    auto pending = std::make_shared<Pending>();
    pending->title = request.title;
    pending->parent = request.parent;
    pending->filter = request.filter;
    pending->multiple = request.multiple;
    return m_impl->run(pending, m_impl);
}

SaveResult GtkDialogs::save_impl(const SaveRequest& request)
{
    auto pending = std::make_shared<Pending>();
    pending->save = true;
    pending->title = request.title;
    pending->suggested_name = request.suggested_name;
    pending->parent = request.parent;
    pending->filter = request.filter;
    auto result = m_impl->run(pending, m_impl);
    // front() needs an element, so an accepted dialog that yields no file is treated like a
    // dismissed one.
    if (!result || result->empty())
        return std::nullopt;
    return std::move(result->front());
}

// The empty extension is handled here because any_case_pattern would turn it into "*.", which
// matches only names ending in a dot.
GtkFileFilter* make_file_filter(const FileFilter& filter)
{
    auto* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    // No extension: the filter takes every file.
    gtk_file_filter_add_pattern(gtk_filter, filter.extension.empty() ? "*" : any_case_pattern(filter.extension).c_str());
    return gtk_filter;
}

} // namespace velm::dialogs
