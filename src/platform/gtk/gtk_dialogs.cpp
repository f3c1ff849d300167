// Alerts, file panels, the clipboard, the global hot key and the shortcut recorder. Dialogs answer through
// their "response" signal, never through a nested main loop.
#include "platform/gtk/gtk_backend.h"
#include "platform/log.h"
#include "platform/main_loop.h"

namespace jev {

namespace {

// --- Alerts --------------------------------------------------------------------------------------------

class GtkAlertsImpl final : public Alerts {
public:
    explicit GtkAlertsImpl(std::shared_ptr<GtkContext> context) : context_(std::move(context)) {}

    // Builds the dialog, shows it and returns without waiting; the answer comes later, from the
    // response handler. An alert without buttons gets a single "OK", so there is something to
    // press.
    void show(const AlertSpec& spec, std::function<void(const AlertAnswer&)> completion) override {
        std::vector<std::string> buttons = spec.buttons.empty() ? std::vector<std::string>{"OK"} : spec.buttons;
        GtkWindow* parent = gtkWindowOf(spec.parent);
        // An alert with a parent is placed over that window, so the main window is brought forward
        // just for one without.
        if (spec.activateFirst && context_->mainWindow && !parent) gtk_window_present(context_->mainWindow);
        const GtkMessageType type = spec.style == AlertStyle::informational ? GTK_MESSAGE_INFO
                                    : spec.style == AlertStyle::warning     ? GTK_MESSAGE_WARNING
                                                                             : GTK_MESSAGE_ERROR;
        // The title goes through "%s" because this parameter is a printf format: a title such as
        // "100% done" would otherwise be read as one. The same holds for the secondary text below.
        GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                   type, GTK_BUTTONS_NONE, "%s", spec.title.c_str());
        if (!spec.text.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.text.c_str());
        // The response id of a button is its index, so for {"Delete", "Cancel"} a press on Cancel
        // answers 1. GTK's own response ids are negative and cannot collide with these.
        for (std::size_t i = 0; i < buttons.size(); ++i) gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), int(i));
        // An index outside the list, such as -1, means that no default button is set here.
        if (spec.defaultButton >= 0 && spec.defaultButton < int(buttons.size()))
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), spec.defaultButton);
        // The optional body and text field go into the message area, below the title and text, in
        // that order.
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        GtkWidget* entry = nullptr;
        if (spec.readOnlyBody) {
            GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_widget_set_size_request(scroller, 420, 220);
            GtkWidget* text = gtk_text_view_new();
            gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
            gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), spec.readOnlyBody->c_str(), -1);
            gtk_container_add(GTK_CONTAINER(scroller), text);
            gtk_container_add(GTK_CONTAINER(area), scroller);
        }
        if (spec.textField) {
            entry = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(entry), spec.textField->initial.c_str());
            gtk_entry_set_placeholder_text(GTK_ENTRY(entry), spec.textField->placeholder.c_str());
            // Enter in the field triggers the dialog's default response, so it answers with
            // defaultButton when that one is set.
            gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
            gtk_widget_set_size_request(entry, spec.textField->width, -1);
            gtk_container_add(GTK_CONTAINER(area), entry);
        }
        // Shows the widgets added to the area; the dialog itself appears with gtk_window_present
        // at the end, once the response handler is connected.
        gtk_widget_show_all(area);
        // Typing goes into the field at once.
        if (entry) gtk_window_set_focus(GTK_WINDOW(dialog), entry);
        // What the response handler needs after show has returned. The signal connection owns it:
        // the destroy function passed to g_signal_connect_data deletes it when the connection goes
        // away with the dialog.
        struct State {
            std::function<void(const AlertAnswer&)> completion;
            GtkWidget* entry;
            int safe;
            int count;
        };
        auto* state = new State{std::move(completion), entry, spec.safeButton, int(buttons.size())};
        g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* s = static_cast<State*>(data);
            AlertAnswer answer;
            // Escape and the close button answer the non-destructive choice.
            answer.button = (response >= 0 && response < s->count) ? response : s->safe;
            // The text must be copied before the dialog is destroyed, since the entry goes with
            // it.
            if (s->entry) answer.fieldText = gtk_entry_get_text(GTK_ENTRY(s->entry));
            // Taken out of the state before the destroy, because destroying the dialog ends the
            // connection that owns the state; nothing after that call touches s.
            auto completion = std::move(s->completion);
            s->completion = nullptr;
            gtk_widget_destroy(GTK_WIDGET(d));
            // The lambda holds its own copies of the completion and the answer, so it depends on
            // neither the dialog nor the state.
            if (completion) onMain([completion, answer] { completion(answer); });
        }), state, +[](gpointer data, GClosure*) { delete static_cast<State*>(data); }, GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(dialog));
    }

private:
    // Needed for the main window that activateFirst brings forward.
    std::shared_ptr<GtkContext> context_;
};

// --- File panels ---------------------------------------------------------------------------------------

class GtkFilePanelsImpl final : public FilePanels {
public:
    explicit GtkFilePanelsImpl(std::shared_ptr<GtkContext> context) : context_(std::move(context)) {}

    // A cancelled panel also calls the completion, with an empty list; chooseFolder does the same.
    void openFiles(const FilePanelSpec& spec, std::function<void(const std::vector<std::filesystem::path>&)> completion) override {
        run(spec, GTK_FILE_CHOOSER_ACTION_OPEN, [completion](std::vector<std::filesystem::path> paths) {
            if (completion) completion(paths);
        });
    }
    void chooseFolder(const FilePanelSpec& spec, std::function<void(const std::vector<std::filesystem::path>&)> completion) override {
        run(spec, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, [completion](std::vector<std::filesystem::path> paths) {
            if (completion) completion(paths);
        });
    }
    // Turns the list from run into an optional: cancelling gives nullopt, otherwise the first path
    // is the answer, as run never allows multiple selection for a save panel.
    void saveFile(const FilePanelSpec& spec, std::function<void(const std::optional<std::filesystem::path>&)> completion) override {
        run(spec, GTK_FILE_CHOOSER_ACTION_SAVE, [completion](std::vector<std::filesystem::path> paths) {
            if (!completion) return;
            if (paths.empty()) completion(std::nullopt);
            else completion(paths.front());
        });
    }

private:
    using Done = std::function<void(std::vector<std::filesystem::path>)>;

    // The common path of the three public methods: sets up a native chooser, shows it without
    // blocking and passes the chosen paths to done. The action decides which of the spec's
    // settings take effect.
    void run(const FilePanelSpec& spec, GtkFileChooserAction action, Done done) {
        if (spec.activateFirst && context_->mainWindow) gtk_window_present(context_->mainWindow);
        // A null label makes GTK use its default text; the cancel button gets that in every case.
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            spec.title.c_str(), gtkWindowOf(spec.parent), action, spec.acceptLabel.empty() ? nullptr : spec.acceptLabel.c_str(), nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        // Multiple selection counts for opening files alone; for folders and saving, spec.multiple
        // is ignored.
        gtk_file_chooser_set_select_multiple(fc, spec.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
        gtk_file_chooser_set_create_folders(fc, spec.canCreateFolders || action == GTK_FILE_CHOOSER_ACTION_SAVE);
        if (!spec.startDir.empty()) gtk_file_chooser_set_current_folder(fc, spec.startDir.c_str());
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            // GTK itself asks before an existing file is chosen for replacement, so the completion
            // need not ask again. A suggested name is valid just for the save action, hence its
            // place in this branch.
            gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
            if (!spec.suggestedName.empty()) gtk_file_chooser_set_current_name(fc, spec.suggestedName.c_str());
        }
        // Patterns and MIME types within one filter are alternatives: a file matching any one of
        // them is shown. The chooser takes over the new filter's floating reference, so there is
        // no unref here.
        for (const auto& f : spec.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
            for (const auto& m : f.mimeTypes) gtk_file_filter_add_mime_type(filter, m.c_str());
            gtk_file_chooser_add_filter(fc, filter);
        }
        // The C callback can carry just a pointer, so the function moves to the heap. The
        // connection's destroy function deletes it.
        auto* state = new Done(std::move(done));
        g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            std::vector<std::filesystem::path> paths;
            // Any response but accept leaves the list empty, which is how cancelling reaches the
            // callers.
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                for (GSList* l = files; l; l = l->next) {
                    // Each name is ours to free, and so is the list; the path makes its copy
                    // first.
                    paths.emplace_back(static_cast<char*>(l->data));
                    g_free(l->data);
                }
                g_slist_free(files);
            }
            // Moved out before the unref below. That unref gives up the reference from
            // gtk_file_chooser_native_new, which kept the chooser alive while it was open, and
            // with the chooser goes the connection owning data.
            Done done = std::move(*static_cast<Done*>(data));
            g_object_unref(d);
            onMain([done, paths] { done(paths); });
        }), state, +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
        // Without a parent there is no window to block, so the panel is then not modal.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), spec.parent != nullptr);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    std::shared_ptr<GtkContext> context_;
};

// --- Clipboard -----------------------------------------------------------------------------------------

class GtkClipboardImpl final : public Clipboard {
public:
    void setText(const std::string& text, bool secret) override {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!secret) {
            gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
            gtk_clipboard_store(clipboard);  // handed to a clipboard manager, so it outlives us
            return;
        }
        // A secret carries the password-manager hint and is never handed over for keeping.
        static const GtkTargetEntry targets[] = {
            {const_cast<gchar*>("UTF8_STRING"), 0, 0},
            {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
            {const_cast<gchar*>("x-kde-passwordManagerHint"), 0, 1},
        };
        // The clipboard asks for the data when somebody pastes, long after this call, so it needs
        // a copy of its own. The second callback deletes it when the clipboard's contents are
        // replaced or cleared.
        auto* copy = new std::string(text);
        gtk_clipboard_set_with_data(
            clipboard, targets, G_N_ELEMENTS(targets),
            +[](GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
                auto* s = static_cast<std::string*>(owner);
                // The info number is the third value in the target table: 1 is the hint, answered
                // with the six bytes of "secret" in units of 8 bits; both text targets have 0 and
                // get the text itself.
                if (info == 1) {
                    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>("secret"), 6);
                } else {
                    gtk_selection_data_set_text(data, s->c_str(), static_cast<gint>(s->size()));
                }
            },
            +[](GtkClipboard*, gpointer owner) { delete static_cast<std::string*>(owner); }, copy);
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    }

    // Asks the primary selection (the text marked at the moment) first and the clipboard second.
    // With nothing marked and "abc" copied, the completion gets "abc".
    void readSelection(std::function<void(const SelectionContents&)> completion) override {
        struct Ask {
            std::function<void(const SelectionContents&)> completion;
            bool primaryDone = false;
        };
        // Lives across the asynchronous reads and is deleted in finish, which each path reaches
        // once.
        auto* ask = new Ask{std::move(completion)};
        readFrom(GDK_SELECTION_PRIMARY, ask, [](void* a, const SelectionContents& got) {
            auto* ask = static_cast<Ask*>(a);
            if (!got.fileURIs.empty() || !got.text.empty()) {
                finish(ask, got);
                return;
            }
            // The last source, so its result is passed on even when empty: the completion is
            // called in that case too.
            readFrom(GDK_SELECTION_CLIPBOARD, ask, [](void* a2, const SelectionContents& got2) { finish(static_cast<Ask*>(a2), got2); });
        });
    }

private:
    using Next = void (*)(void*, const SelectionContents&);

    // A template because Ask is local to readSelection and cannot be named here. The request is
    // deleted before the completion runs, so the completion may start another read.
    template <class Ask>
    static void finish(Ask* ask, const SelectionContents& got) {
        auto completion = std::move(ask->completion);
        delete ask;
        if (completion) completion(got);
    }

    // Files first, then text.
    static void readFrom(GdkAtom selection, void* ask, Next next) {
        // One Step serves both requests: it is handed on from the URI callback to the text
        // callback, and whichever of them calls next deletes it first.
        struct Step {
            void* ask;
            Next next;
        };
        GtkClipboard* clipboard = gtk_clipboard_get(selection);
        gtk_clipboard_request_uris(clipboard, +[](GtkClipboard* c, gchar** uris, gpointer data) {
            auto* step = static_cast<Step*>(data);
            SelectionContents got;
            // The list is null when the selection offers no URIs; the loop then does nothing and
            // the text is asked for.
            for (gchar** u = uris; u && *u; ++u) got.fileURIs.emplace_back(*u);
            if (!got.fileURIs.empty()) {
                // Copied to the stack and deleted before the call, since next may itself start
                // another readFrom with a new Step.
                auto s = *step;
                delete step;
                s.next(s.ask, got);
                return;
            }
            gtk_clipboard_request_text(c, +[](GtkClipboard*, const gchar* text, gpointer data2) {
                auto* step2 = static_cast<Step*>(data2);
                SelectionContents got2;
                // Null means no text could be had; the field then stays empty, which readSelection
                // takes as nothing found.
                if (text) got2.text = text;
                auto s = *step2;
                delete step2;
                s.next(s.ask, got2);
            }, step);
        }, new Step{ask, next});
    }
};

// --- Hot key and shortcut recorder ---------------------------------------------------------------------

class GtkKeyCaptureImpl final : public KeyCapture {
public:
    explicit GtkKeyCaptureImpl(std::shared_ptr<GtkContext> context) : context_(std::move(context)) {}
    // The handler is kept in the shared context, because GtkContext::captureKey feeds it the key
    // presses. Starting again replaces the earlier handler.
    void start(std::function<bool(const KeyPress&)> handler) override { context_->keyCapture = std::move(handler); }
    void stop() override { context_->keyCapture = nullptr; }
    // An empty function is the state of not capturing, so there is no separate flag to keep in
    // step.
    bool isCapturing() const override { return static_cast<bool>(context_->keyCapture); }

private:
    std::shared_ptr<GtkContext> context_;
};

}  // namespace

std::unique_ptr<Alerts> makeGtkAlerts(std::shared_ptr<GtkContext> context) {
    return std::make_unique<GtkAlertsImpl>(std::move(context));
}
std::unique_ptr<FilePanels> makeGtkFilePanels(std::shared_ptr<GtkContext> context) {
    return std::make_unique<GtkFilePanelsImpl>(std::move(context));
}
// Takes no context: the clipboard code works on GTK's own selections and needs none of our
// windows.
std::unique_ptr<Clipboard> makeGtkClipboard() { return std::make_unique<GtkClipboardImpl>(); }
std::unique_ptr<KeyCapture> makeGtkKeyCapture(std::shared_ptr<GtkContext> context) {
    return std::make_unique<GtkKeyCaptureImpl>(std::move(context));
}

}  // namespace jev
