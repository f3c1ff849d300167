/* The Files (Nautilus) extension: on a selection whose first item is a file, and while Jev Domo has left its link
 * token, a "Jev" row with "Ask Jev about this", "Summarise it for me" and "Remember this". A choice runs
 * jev-finder-link, which hands the file to the application; the extension keeps nothing, shows nothing more and
 * links nothing of the application's. */
#include <gio/gio.h>
#include <glib-object.h>
#include <nautilus-extension.h>
#include <pwd.h>
#include <unistd.h>

#ifndef JEV_BUNDLE_ID
#define JEV_BUNDLE_ID "com.jev.domo"
#endif
#ifndef JEV_FINDER_LINK_PATH
#define JEV_FINDER_LINK_PATH "/usr/local/libexec/jev-finder-link"
#endif
/* The icon is looked up by this name, so an icon of the same name has to be installed for the row
   to show it. */
#define JEV_FINDER_MARK "com.jev.domo.finder-symbolic"

#define JEV_TYPE_FINDER_SYNC (jev_finder_sync_get_type())
G_DECLARE_FINAL_TYPE(JevFinderSync, jev_finder_sync, JEV, FINDER_SYNC, GObject)

struct _JevFinderSync {
    GObject parent_instance;
};

static void jev_finder_sync_menu_provider_init(NautilusMenuProviderInterface *iface);

/* A dynamic type belongs to the module that loads it: jev_finder_sync_get_type() answers 0 until
   jev_finder_sync_register_type() has run. */
G_DEFINE_DYNAMIC_TYPE_EXTENDED(JevFinderSync, jev_finder_sync, G_TYPE_OBJECT, G_TYPE_FLAG_FINAL,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER, jev_finder_sync_menu_provider_init))

/* Whether the application has left a token: the menu shows only then. */
static gboolean token_left(void) {
    struct passwd *pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) return FALSE;
    /* The same path that read_token builds in jev-finder-link. Change both together, or the row
       shows without a token to send. */
    g_autofree char *file = g_build_filename(pw->pw_dir, ".local", "share", "Jev Finder Link", JEV_BUNDLE_ID, NULL);
    return g_file_test(file, G_FILE_TEST_IS_REGULAR) && access(file, R_OK) == 0;
}

static void send_act(NautilusMenuItem *item, gpointer act) {
    const char *path = g_object_get_data(G_OBJECT(item), "jev-path");
    if (!path) return;
    /* The path is an argument of its own and no shell is involved, so spaces and quotes in it need
       no escaping. The program takes exactly these three arguments after its name. */
    const char *argv[] = {JEV_FINDER_LINK_PATH, "--act", (const char *)act, path, NULL};
    /* Returns without waiting: the program may spend up to ten seconds on its bus call, which
       would otherwise freeze the file manager. */
    g_spawn_async(NULL, (char **)argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, NULL, NULL);
}

static NautilusMenuItem *act_item(const char *name, const char *label, const char *act, const char *icon,
                                  const char *path) {
    NautilusMenuItem *item = nautilus_menu_item_new(name, label, NULL, icon);
    /* The item keeps its own copy, because the caller's path is freed when get_file_items returns,
       long before a choice is made. */
    g_object_set_data_full(G_OBJECT(item), "jev-path", g_strdup(path), g_free);
    /* The act is passed on uncopied, so it must outlive the item; the string literals used below
       do. */
    g_signal_connect(item, "activate", G_CALLBACK(send_act), (gpointer)act);
    return item;
}

static GList *get_file_items(NautilusMenuProvider *provider, GList *files) {
    (void)provider;
    /* NULL is the empty list, so no row appears. The token is looked for at each call, so the row
       follows it without a restart. */
    if (!files || !token_left()) return NULL;
    NautilusFileInfo *first = NAUTILUS_FILE_INFO(files->data);
    if (nautilus_file_info_is_directory(first)) return NULL;
    g_autoptr(GFile) location = nautilus_file_info_get_location(first);
    /* A location with no local path gives NULL here, and then no menu is offered. */
    g_autofree char *path = location ? g_file_get_path(location) : NULL;
    if (!path) return NULL;

    NautilusMenuItem *top = nautilus_menu_item_new("JevFinderSync::Jev", "Jev", NULL, JEV_FINDER_MARK);
    NautilusMenu *submenu = nautilus_menu_new();
    nautilus_menu_item_set_submenu(top, submenu);
    /* The third argument of each must be a word that jev-finder-link accepts, else it exits with
       2. */
    NautilusMenuItem *items[] = {
        act_item("JevFinderSync::ask", "Ask Jev about this", "ask", JEV_FINDER_MARK, path),
        act_item("JevFinderSync::sum", "Summarise it for me", "sum", NULL, path),
        act_item("JevFinderSync::keep", "Remember this", "keep", NULL, path),
    };
    for (gsize i = 0; i < G_N_ELEMENTS(items); ++i) {
        nautilus_menu_append_item(submenu, items[i]);
        /* The submenu holds its own reference to the item, so the one from its creation is
           dropped. */
        g_object_unref(items[i]);
    }
    g_object_unref(submenu);
    return g_list_append(NULL, top);
}

static void jev_finder_sync_menu_provider_init(NautilusMenuProviderInterface *iface) {
    iface->get_file_items = get_file_items;
}

static void jev_finder_sync_init(JevFinderSync *self) { (void)self; }
static void jev_finder_sync_class_init(JevFinderSyncClass *klass) { (void)klass; }
static void jev_finder_sync_class_finalize(JevFinderSyncClass *klass) { (void)klass; }

/* Static because nautilus_module_list_types hands out a pointer to it, which is read after that
   call returns. */
static GType provider_types[1];

void nautilus_module_initialize(GTypeModule *module) {
    /* Must come before the next line, which would otherwise store 0 as the type. */
    jev_finder_sync_register_type(module);
    provider_types[0] = JEV_TYPE_FINDER_SYNC;
}

void nautilus_module_shutdown(void) {}

void nautilus_module_list_types(const GType **types, int *num_types) {
    *types = provider_types;
    *num_types = G_N_ELEMENTS(provider_types);
}
