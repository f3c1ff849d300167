/* jev-finder-link --act ask|sum|keep PATH
 *
 * Hands one file from the file manager to Jev Domo: reads the link token that the application leaves while ask
 * anywhere is on (under the real user's home from the password database, not HOME) and hands
 * jevdomo://ask?act=...&path=...&token=... (each value percent-encoded) to the running application over the
 * session bus (the way its scheme handler "jevdomo %u" hands links on), so that the token never stands on a command
 * line. When the application is not running its token is stale anyway: the link then goes through the desktop's
 * handler of the jevdomo scheme without one, and the application asks before it acts. Without a token file the link
 * goes without a token. The link is one-way: nothing comes back. Exit status: 0 when the link
 * was handed to the desktop, 1 when it could not be, 2 for a wrong command line. */
#include <gio/gio.h>
#include <glib.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#ifndef JEV_BUNDLE_ID
#define JEV_BUNDLE_ID "com.jev.domo"
#endif

/* The token file's content trimmed, or NULL when there is none to read. */
static char *read_token(void) {
    struct passwd *pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) return NULL;
    char *file = g_build_filename(pw->pw_dir, ".local", "share", "Jev Finder Link", JEV_BUNDLE_ID, NULL);
    char *text = NULL;
    gsize length = 0;
    /* A token is 36 characters: anything past a few hundred bytes is not one. */
    GMappedFile *mapped = g_mapped_file_new(file, FALSE, NULL);
    g_free(file);
    if (!mapped) return NULL;
    length = g_mapped_file_get_length(mapped);
    if (length <= 4096) text = g_strndup(g_mapped_file_get_contents(mapped), length);
    g_mapped_file_unref(mapped);
    if (text) g_strstrip(text);
    return text;
}

/* Every byte outside the unreserved set percent-encoded, as a query value. */
static void append_encoded(GString *out, const char *value) {
    g_autofree char *escaped = g_uri_escape_string(value, NULL, TRUE);
    g_string_append(out, escaped);
}

/* org.freedesktop.Application.Open on the application's bus name; FALSE when no instance answers. */
static gboolean open_in_running_instance(const char *uri) {
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
    if (!bus) return FALSE;
    g_autofree char *object = g_strconcat("/", JEV_BUNDLE_ID, NULL);
    for (char *c = object; *c; ++c) {
        if (*c == '.') *c = '/';
        else if (*c == '-') *c = '_';
    }
    const char *uris[] = {uri, NULL};
    GVariant *reply = g_dbus_connection_call_sync(
        bus, JEV_BUNDLE_ID, object, "org.freedesktop.Application", "Open",
        g_variant_new("(^as@a{sv})", uris, g_variant_new_array(G_VARIANT_TYPE("{sv}"), NULL, 0)), NULL,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, NULL, NULL);
    g_object_unref(bus);
    if (!reply) return FALSE;
    g_variant_unref(reply);
    return TRUE;
}

int main(int argc, char **argv) {
    if (argc != 4 || strcmp(argv[1], "--act") != 0 ||
        (strcmp(argv[2], "ask") != 0 && strcmp(argv[2], "sum") != 0 && strcmp(argv[2], "keep") != 0)) {
        g_printerr("usage: jev-finder-link --act ask|sum|keep PATH\n");
        return 2;
    }
    const char *act = argv[2];
    const char *path = argv[3];
    if (path[0] != '/') {
        g_printerr("jev-finder-link: the path must be absolute\n");
        return 2;
    }
    GString *link = g_string_new("jevdomo://ask?act=");
    append_encoded(link, act);
    g_string_append(link, "&path=");
    append_encoded(link, path);
    const gsize without_token = link->len;
    char *token = read_token();
    const gboolean token_given = token != NULL;
    if (token) {
        g_string_append(link, "&token=");
        append_encoded(link, token);
        g_free(token);
    }
    GError *error = NULL;
    gboolean opened = token_given && open_in_running_instance(link->str);
    if (!opened) {
        if (token_given) g_string_truncate(link, without_token);
        opened = g_app_info_launch_default_for_uri(link->str, NULL, &error);
    }
    if (!opened) {
        g_printerr("jev-finder-link: could not hand the file to Jev Domo: %s\n", error ? error->message : "no handler");
        g_clear_error(&error);
    }
    g_string_free(link, TRUE);
    return opened ? 0 : 1;
}
