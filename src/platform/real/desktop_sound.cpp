// Sounds on the desktop: a file plays through GStreamer's playbin into the session's audio output; a named
// system sound is an event of the freedesktop sound theme played by libcanberra. A machine without an audio
// device (a CI runner, a server) answers false, and the log says so once.
//
// libcanberra (and the codecs it brings: vorbis, ogg, ltdl, tdb) is loaded when the first system sound is asked for,
// not when the program starts: most runs never play one, and each library loaded at start costs every start.
#include <canberra.h>
#include <gst/gst.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/lazy_library.h"
#include "platform/log.h"
#include "platform/sound.h"

namespace jev {

namespace {

namespace fs = std::filesystem;

// How long starting a file may take before it is left to play on its own: a local file prerolls in
// milliseconds; one that has not when this runs out is still started.
constexpr GstClockTime kPrerollWait = 2 * GST_SECOND;

// The few calls of libcanberra this service makes, found in the library when it is first needed.
struct Canberra {
    int (*create)(ca_context**) = nullptr;
    int (*destroy)(ca_context*) = nullptr;
    int (*changeProps)(ca_context*, ...) = nullptr;
    int (*play)(ca_context*, uint32_t, ...) = nullptr;
    const char* (*strerror)(int) = nullptr;
    std::string whyNot;  // why the library could not be used; "" when it can
};

// Loaded once per process, on the main thread (sounds are played there); its failure is said with the sounds'.
const Canberra& canberra() {
    static const Canberra loaded = [] {
        Canberra c;
        LazyLibrary library("libcanberra.so.0");
        library.find(c.create, "ca_context_create");
        library.find(c.destroy, "ca_context_destroy");
        library.find(c.changeProps, "ca_context_change_props");
        library.find(c.play, "ca_context_play");
        library.find(c.strerror, "ca_strerror");
        c.whyNot = library.whyNot();
        return c;
    }();
    return loaded;
}

// The system sounds the application names, as events of the freedesktop sound theme.
std::string themeEventFor(const std::string& name) {
    static const std::map<std::string, std::string> events = {{"Glass", "complete"}};
    const auto found = events.find(name);
    return found == events.end() ? name : found->second;
}

// autoaudiosink settles on a fake sink, silently, when no audio device answers: that counts as no output.
bool settledOnFakeSink(GstElement* output) {
    if (!GST_IS_BIN(output)) return false;
    bool fake = false;
    GstIterator* children = gst_bin_iterate_elements(GST_BIN(output));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        if (factory && std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "fakesink") fake = true;
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return fake;
}

bool gstreamerReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        GError* error = nullptr;
        ready = gst_init_check(nullptr, nullptr, &error);
        if (!ready) {
            logLine(std::string("[platform] GStreamer could not start, sounds are not played: ") +
                    (error ? error->message : "unknown error"));
        }
        if (error) g_error_free(error);
    });
    return ready;
}

class DesktopSound final : public Sound {
public:
    ~DesktopSound() override {
        // Sounds still playing stop with the service.
        for (auto& [pipeline, watch] : playing_) {
            g_source_remove(watch);
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (canberra_) canberra().destroy(canberra_);
    }

    bool playFile(const fs::path& file, double volume) override {
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) return false;
        if (!gstreamerReady()) return false;
        GstElement* output = gst_element_factory_make("autoaudiosink", nullptr);
        if (!output) {
            noAudio("GStreamer has no audio output element (autoaudiosink)");
            return false;
        }
        // The output is opened first, apart from the file: no device is the one failure that is said once.
        gst_object_ref_sink(output);
        if (gst_element_set_state(output, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE || settledOnFakeSink(output)) {
            gst_element_set_state(output, GST_STATE_NULL);
            gst_object_unref(output);
            noAudio("no audio device answers");
            return false;
        }
        gst_element_set_state(output, GST_STATE_NULL);

        GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
        gchar* uri = g_filename_to_uri(fs::absolute(file).c_str(), nullptr, nullptr);
        if (!pipeline || !uri) {
            if (pipeline) gst_object_unref(pipeline);
            gst_object_unref(output);
            g_free(uri);
            logLine("[platform] a sound could not be set up: " + file.filename().string());
            return false;
        }
        g_object_set(pipeline, "uri", uri, "volume", std::clamp(volume, 0.0, 1.0), "audio-sink", output, nullptr);
        g_free(uri);
        gst_object_unref(output);  // playbin holds it now

        GstStateChangeReturn changed = gst_element_set_state(pipeline, GST_STATE_PAUSED);
        if (changed != GST_STATE_CHANGE_FAILURE)
            changed = gst_element_get_state(pipeline, nullptr, nullptr, kPrerollWait);
        if (changed == GST_STATE_CHANGE_FAILURE) {
            logLine("[platform] a sound could not be played: " + file.filename().string() + ": " + firstError(pipeline));
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            return false;
        }
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            logLine("[platform] a sound could not be played: " + file.filename().string() + ": " + firstError(pipeline));
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            return false;
        }
        // The pipeline is let go on the main loop once it has played to its end or failed.
        GstBus* bus = gst_element_get_bus(pipeline);
        auto* ended = new Ended{this, pipeline};
        const guint watch = gst_bus_add_watch_full(bus, G_PRIORITY_DEFAULT, &DesktopSound::onBusMessage, ended,
                                                   [](gpointer data) { delete static_cast<Ended*>(data); });
        gst_object_unref(bus);
        playing_[pipeline] = watch;
        return true;
    }

    bool playSystemSound(const std::string& name) override {
        const Canberra& ca = canberra();
        if (!ca.whyNot.empty()) {
            noAudio("the sound theme cannot be reached: " + ca.whyNot);
            return false;
        }
        if (!canberra_) {
            const int created = ca.create(&canberra_);
            if (created < 0) {
                canberra_ = nullptr;
                noAudio(std::string("the sound theme cannot be reached: ") + ca.strerror(created));
                return false;
            }
            ca.changeProps(canberra_, CA_PROP_APPLICATION_NAME, "Jev Domo", CA_PROP_APPLICATION_ID, "com.jev.domo",
                           nullptr);
        }
        const std::string event = themeEventFor(name);
        const int played = ca.play(canberra_, 0, CA_PROP_EVENT_ID, event.c_str(), nullptr);
        if (played < 0) {
            noAudio("the sound theme could not play \"" + event + "\": " + ca.strerror(played));
            return false;
        }
        return true;
    }

private:
    struct Ended {
        DesktopSound* sound;
        GstElement* pipeline;
    };

    static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
        auto* ended = static_cast<Ended*>(data);
        if (type == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            logLine(std::string("[platform] a sound stopped: ") + (error ? error->message : "unknown error"));
            if (error) g_error_free(error);
        }
        GstElement* pipeline = ended->pipeline;
        ended->sound->playing_.erase(pipeline);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return G_SOURCE_REMOVE;  // the watch goes, and `ended` with it
    }

    static std::string firstError(GstElement* pipeline) {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (!message) return "it did not start";
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        gst_message_unref(message);
        return text;
    }

    void noAudio(const std::string& why) {
        if (toldNoAudio_) return;
        toldNoAudio_ = true;
        logLine("[platform] sounds are not played here: " + why);
    }

    ca_context* canberra_ = nullptr;
    std::map<GstElement*, guint> playing_;
    bool toldNoAudio_ = false;
};

}  // namespace

std::unique_ptr<Sound> makeDesktopSound() { return std::make_unique<DesktopSound>(); }

}  // namespace jev
