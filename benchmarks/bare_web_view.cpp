// The baseline of the window benchmarks: the least a GTK 3 + WebKitGTK program does to show one page. One window of
// the main window's size, one web view with compositing off (as ours: no GPU here either), one static page of the
// same dark colour as our pages, with a heading and a paragraph and nothing that moves. Not a test; built with the
// benchmarks that start it (`ninja bench_window_rest`).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare</title>
<style>
  html, body { margin: 0; min-height: 100%; background: rgb(2, 6, 23); color: rgb(226, 232, 240); }
  body { font: 16px/1.5 sans-serif; display: flex; flex-direction: column; align-items: center; justify-content: center;
         min-height: 100vh; }
  h1 { font-size: 40px; margin: 0 0 16px; }
  p { max-width: 560px; color: rgb(148, 163, 184); }
</style></head>
<body><h1>One static page</h1>
<p>A heading and a paragraph on the colour of the application's pages: what a web view costs to start and to keep on
screen, with nothing of ours around it.</p></body></html>)HTML";

}  // namespace

// `bench_bare_view <file>` shows the page in that file instead (the benchmark's --bare-shows-our-page: the same
// least program around the application's own page, to tell the page's cost from the application's).
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    gchar* page = nullptr;
    if (argc > 1 && !g_file_get_contents(argv[1], &page, nullptr, nullptr)) return 2;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 780);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page ? page : kPage, "file:///");
    g_free(page);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
