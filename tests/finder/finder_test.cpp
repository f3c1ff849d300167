// The file manager's extension and its helper, as Files and the desktop run them: the module loads and registers a
// menu provider, and the helper hands a link to whatever handles the jevdomo scheme (here a stand-in handler that
// writes down the link it was given).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gio/gio.h>
#include <nautilus-extension.h>
#include <sys/wait.h>

#include <fstream>

#include "support/progress_wait.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace jev::test {
namespace {

namespace fs = std::filesystem;

// A type module of our own, standing in for the one Files makes for each extension.
struct TestModule {
    GTypeModule parent;
};
struct TestModuleClass {
    GTypeModuleClass parent;
};
GType testModuleType() {
    static GType type = g_type_register_static_simple(
        G_TYPE_TYPE_MODULE, "JevTestModule", sizeof(TestModuleClass),
        [](gpointer klass, gpointer) {
            auto* module = G_TYPE_MODULE_CLASS(klass);
            module->load = [](GTypeModule*) -> gboolean { return TRUE; };
            module->unload = [](GTypeModule*) {};
        },
        sizeof(TestModule), nullptr, GTypeFlags(0));
    return type;
}

TEST(FinderExtension, LoadsAndRegistersItsMenuProvider) {
    const fs::path library = fs::path(JEV_TEST_BUILD_DIR) / "lib" / "libjevfinder.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto initialize = reinterpret_cast<void (*)(GTypeModule*)>(dlsym(handle, "nautilus_module_initialize"));
    auto listTypes = reinterpret_cast<void (*)(const GType**, int*)>(dlsym(handle, "nautilus_module_list_types"));
    ASSERT_TRUE(initialize && listTypes && dlsym(handle, "nautilus_module_shutdown"));

    auto* module = G_TYPE_MODULE(g_object_new(testModuleType(), nullptr));
    ASSERT_TRUE(g_type_module_use(module));
    initialize(module);
    const GType* types = nullptr;
    int count = 0;
    listTypes(&types, &count);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(g_type_is_a(types[0], NAUTILUS_TYPE_MENU_PROVIDER));
    EXPECT_STREQ(g_type_name(types[0]), "JevFinderSync");
    GObject* provider = G_OBJECT(g_object_new(types[0], nullptr));
    // Nothing selected: no row.
    EXPECT_EQ(nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), nullptr), nullptr);
    g_object_unref(provider);
    // Files keeps its extensions loaded for its whole run; so does this test.
}

struct HelperRun {
    int status = -1;
    std::string err;
};

HelperRun runHelper(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> argv{(fs::path(JEV_TEST_BUILD_DIR) / "bin" / "jev-finder-link").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    gchar** envp = g_get_environ();
    for (const auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);
    HelperRun run;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    const bool spawned = g_spawn_sync(nullptr, cargv.data(), envp, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                                      &err, &wait, &error);
    g_strfreev(envp);
    if (!spawned) {
        run.err = error ? error->message : "spawn failed";
        g_clear_error(&error);
        return run;
    }
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    run.err = err ? err : "";
    g_free(err);
    return run;
}

TEST(FinderHelper, AWrongCommandLineSendsNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"--act", "keep"}, {"--act", "open", "/tmp/x"}, {"--act", "keep", "relative.txt"}, {"--what", "keep", "/tmp/x"}};
    for (const auto& args : cases) EXPECT_EQ(runHelper(args, {}).status, 2);
}

TEST(FinderHelper, HandsTheLinkToTheSchemesHandler) {
    TempDir dir("finder-helper");
    const fs::path data = dir.path() / "data", config = dir.path() / "config", out = dir.path() / "link.txt";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    // The stand-in handler writes down the link it is given.
    std::ofstream(data / "applications" / "jev-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Handler\nExec=/bin/sh -c 'printf %%s \"$1\" > " << out.string()
        << "' sh %u\nMimeType=x-scheme-handler/jevdomo;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/jevdomo=jev-test-handler.desktop\n";
    const fs::path file = dir.path() / "a b&c?.txt";
    std::ofstream(file) << "x";

    // No instance of the application answers on this bus: the link goes to the handler, without a token.
    const auto run = runHelper({"--act", "keep", file.string()},
                               {{"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()},
                                {"XDG_DATA_DIRS", data.string()}});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string link;
    const auto waited = waitOnProgress([&] {
        std::ifstream in(out);
        link.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return ProgressLook{!link.empty(), link};
    });
    ASSERT_TRUE(waited.done) << waited.says();
    std::string encoded;
    for (char c : file.string()) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            encoded += hex;
        }
    }
    EXPECT_EQ(link, "jevdomo://ask?act=keep&path=" + encoded);
}

}  // namespace
}  // namespace jev::test
